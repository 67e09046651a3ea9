// Small UTF-8 helpers shared by the core's text handling.
#pragma once

#include <string>
#include <string_view>

namespace brivel {

bool is_valid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends. Expects valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// Cuts `text` to at most `max_bytes`, never inside a character. Expects valid UTF-8.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes);

}  // namespace brivel
