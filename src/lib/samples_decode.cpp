/*
 * Returns decode_sample's error text for a value that is not a Sample, or nothing.
 */
#include "lib/samples_decode.h"

#include "lib/samples.h"

namespace brivel {

std::optional<std::string> check_sample(const Json& value) {
  if (auto decoded = decode_sample(value); !decoded) return decoded.error().message;
  return std::nullopt;
}

}  // namespace brivel
