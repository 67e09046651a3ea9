// Decoding of a saved sample given to feedback_save, with the JSON reader's texts.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"

namespace brivel {

// The reason a value does not decode as a Sample, or nothing when it does.
std::optional<std::string> check_sample(const Json& value);

}  // namespace brivel
