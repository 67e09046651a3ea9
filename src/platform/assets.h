// Files compiled into the program. The page's files are stored Brotli-compressed (the generator is
// embed_assets.mjs) and decompressed when a window asks for them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace brivel {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-....js"
  const char* mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t original_size;
};

struct EmbeddedBytes {
  const unsigned char* data;
  std::size_t size;
};

// The row for `path` (an exact match; "/" means "/index.html"), or nullptr.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The file's bytes as they were before compression; an error when the stream is damaged.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The policy every page of ours is served with. Scripts only from our own files; our command
// channel is a script message handler, which needs no network origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:";

}  // namespace brivel
