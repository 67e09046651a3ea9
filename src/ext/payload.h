// The body of a companion text post, read from JSON.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace brivel {

struct Payload {
  std::string hash;       // required: the companion's identifier of the page text
  bool keepalive = false;  // true: only refresh the record of the same hash
  std::string kind;
  std::string site;
  std::string title;
  std::string text;

  bool operator==(const Payload&) const = default;
};

// Reads a UTF-8 JSON body: an object with the keys above in any order (other keys are skipped with
// their values), or an array of the values in the order hash, keepalive, kind, site, title, text
// whose tail may be left off. A missing hash, a known key given twice, a value of another JSON type
// (null included) or anything but white space after the value is an error. Never throws.
Result<Payload> parse_payload(std::string_view body);

}  // namespace brivel
