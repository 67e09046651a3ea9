// The JSON type used across the core. Insertion-ordered, so replies keep the key order their
// writers chose.
#pragma once

#include <nlohmann/json.hpp>

namespace brivel {
using Json = nlohmann::ordered_json;
}
