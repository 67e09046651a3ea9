#include "lib/json_decode.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace brivel {
namespace {

// Rust's Debug form of a string: quotes, with control characters and quotes escaped.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Floats print in full positional form with a decimal point («1.0», «0.001»,
// «18446744073709552000.0»), never with an exponent, as the JSON reader's texts show them.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int point = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // digits before the point
  std::string text = std::signbit(d) ? "-" : "";
  if (point <= 0) {
    text += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    text += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return text;
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

Result<bool> decode_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return make_error(invalid_type(value, "a boolean"));
}

Result<std::string> decode_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return make_error(invalid_type(value, "a string"));
}

}  // namespace brivel
