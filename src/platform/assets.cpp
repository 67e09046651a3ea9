#include "platform/assets.h"

#include <brotli/decode.h>

namespace brivel {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& asset : assets) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  size_t decoded = out.size();
  auto* dest = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size) {
    return make_error(std::string("damaged embedded file ") + asset.path);
  }
  return out;
}

}  // namespace brivel
