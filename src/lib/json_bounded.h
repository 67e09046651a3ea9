// JSON from outside the process: files, the page's messages, the reader helper's lines.
//
// The JSON library builds a value without recursion, but copies, compares and writes values out
// recursively, one stack frame chain per level; a value nested 100,000 deep ends the process on a
// 2 MiB thread stack. Every value built from outside input is therefore refused beyond one depth,
// measured before the library sees the text. Readers that build no value (a SAX reader, the
// settings reader) need no bound.
//
// Any thread; no shared state. Never throws.
#pragma once

#include <optional>
#include <string_view>

#include "lib/json.h"

namespace brivel {

// Far deeper than anything the program or its page writes, and a few dozen KiB of stack at most
// when such a value is copied or written out.
inline constexpr int kMaxJsonDepth = 256;

// Whether the brackets ([ and {) outside strings open more than `max_depth` levels at some point.
// Linear, no allocation. Exact for JSON text; for anything else it measures the prefix the JSON
// reader would accept before failing.
bool json_nesting_exceeds(std::string_view text, int max_depth = kMaxJsonDepth);

// How many levels of arrays and objects `value` nests (0 for a scalar, 1 for `[]`), counted without
// recursion, so a value may be checked before it is written out as text that a reader would refuse.
int json_depth(const Json& value);

// Parses `text` as exactly one JSON value with only white space around it, nested at most
// kMaxJsonDepth levels. Nothing when it is not JSON, holds a NUL byte anywhere (the library would
// take one for the end of the input) or is nested deeper. `on_event` is the library's parser
// callback (may be empty), for readers that watch keys while the value is built. The library's
// other rules stand: a leading byte-order mark is skipped, a repeated key keeps its last value.
std::optional<Json> parse_json_bounded(std::string_view text, const Json::parser_callback_t& on_event = nullptr);

}  // namespace brivel
