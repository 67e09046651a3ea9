#include "lib/samples_decode.h"

#include "lib/json_decode.h"

namespace brivel {

std::optional<std::string> check_sample(const Json& value) {
  if (value.is_object() || value.is_array()) return std::nullopt;
  return invalid_type(value, "struct Sample");
}

}  // namespace brivel
