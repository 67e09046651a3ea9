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

// Counts maximal runs of characters without the Unicode White_Space property. Expects valid UTF-8.
size_t count_words(std::string_view text);

// `bytes` with every invalid sequence replaced by U+FFFD, for text that comes from outside
// (window titles, file names) and must be valid before it is written as JSON.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace brivel
