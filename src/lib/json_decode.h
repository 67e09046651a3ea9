// Argument decoding with the JSON reader's error texts, which the page and tests rely on word for
// word (for example «invalid type: string "true", expected a boolean»).
#pragma once

#include <string>

#include "lib/json.h"
#include "lib/result.h"

namespace brivel {

// How an unexpected JSON value is named in an invalid-type text: «string "x"», «integer `5`»,
// «floating point `1.5`», «boolean `true`», «null», «sequence», «map».
std::string describe_unexpected(const Json& value);

// «invalid type: <describe_unexpected(value)>, expected <expected>».
std::string invalid_type(const Json& value, std::string_view expected);

Result<bool> decode_bool(const Json& value);
Result<std::string> decode_string(const Json& value);

}  // namespace brivel
