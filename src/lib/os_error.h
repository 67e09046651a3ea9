// The error text of a failed file or system operation: the system's message followed by
// " (os error N)", the form every file error the page may see takes.
#pragma once

#include <cstring>
#include <string>

namespace brivel {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace brivel
