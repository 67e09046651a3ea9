/*
 * Reads a companion post body into a Payload through the JSON library's SAX events, from either an
 * object keyed by field name or an array ordered like Field. The reader tracks only the nesting
 * depth, the top-level shape, the current field and which known fields were seen, copies top-level
 * scalars and skips nested data. A rejecting handler records error and returns false to stop the
 * parse; parse_payload then asks finished() for the hash check.
 */
#include "ext/payload.h"

#include <array>
#include <cstddef>

#include "lib/json.h"

namespace brivel {
namespace {

// The order is also each value's position in the array form; kIgnored equals kFieldCount, so it is
// out of range for seen_ and kFieldNames and is tested before either is indexed.
enum Field : size_t { kHash, kKeepalive, kKind, kSite, kTitle, kText, kFieldCount, kIgnored = kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"hash", "keepalive", "kind",
                                                                   "site", "title",     "text"};

// Reads the top level only and skips everything nested, so a deep or large unknown value costs no
// memory beyond the parser's own stack of open brackets.
class PayloadReader : public nlohmann::json_sax<Json> {
 public:
  Payload payload;
  std::string error;

  bool finished() {
    if (!error.empty()) return false;
    if (!seen_[kHash]) return fail("missing field `hash`");
    return true;
  }

  bool null() override { return scalar(Kind::other); }
  bool boolean(bool value) override {
    // Kept aside because scalar only learns afterwards whether this value is the top-level
    // keepalive.
    keepalive_ = value;
    return scalar(Kind::boolean);
  }
  bool number_integer(number_integer_t) override { return scalar(Kind::other); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::other); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& value) override {
    // Points into the parser's buffer and is valid only during this call; scalar moves the text
    // out at once.
    string_ = &value;
    return scalar(Kind::string);
  }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Shape::object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Shape::array); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    field_ = kIgnored;
    for (size_t i = 0; i < kFieldCount; ++i) {
      if (name == kFieldNames[i]) field_ = static_cast<Field>(i);
    }
    if (field_ == kIgnored) return true;
    // Only known keys are checked, so an unknown key may repeat.
    if (seen_[field_]) return fail("duplicate field `" + name + "`");
    seen_[field_] = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  enum class Shape { object, array };
  enum class Kind { boolean, string, other };

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // The field that the value now starting at the top level belongs to: named by the last key in
  // the object form, by position in the array form.
  bool begin_value(Field& field) {
    if (shape_ == Shape::object) {
      field = field_;
      return true;
    }
    // In ["h",false,"k","s","t","x","extra"] the seventh value reaches position 6 and fails here.
    if (position_ >= kFieldCount) return fail("too many values");
    field = static_cast<Field>(position_);
    // The array form has no keys, so the position is what marks hash as present for finished().
    seen_[field] = true;
    return true;
  }

  void end_value() {
    if (shape_ == Shape::array) ++position_;
  }

  // At depth 0 the whole body is a scalar; above depth 1 the value sits inside a skipped
  // container.
  bool scalar(Kind kind) {
    if (depth_ == 0) return fail("expected an object or an array");
    if (depth_ > 1) return true;
    Field field;
    if (!begin_value(field)) return false;
    end_value();
    if (field == kIgnored) return true;
    if (field == kKeepalive) {
      if (kind != Kind::boolean) return fail("invalid type for `keepalive`, expected a boolean");
      payload.keepalive = keepalive_;
      return true;
    }
    // null and numbers arrive as Kind::other, so they fail here for every string field.
    if (kind != Kind::string) return fail("invalid type for `" + std::string(kFieldNames[field]) + "`, expected a string");
    field_text(field) = std::move(*string_);
    return true;
  }

  std::string& field_text(Field field) {
    switch (field) {
      case kHash: return payload.hash;
      case kKind: return payload.kind;
      case kSite: return payload.site;
      case kTitle: return payload.title;
      default: return payload.text;
    }
  }

  bool open(Shape shape) {
    if (depth_ == 0) {
      shape_ = shape;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      Field field;
      if (!begin_value(field)) return false;
      // A container as a top-level value is allowed only under an unknown key; every array
      // position names a known field, so any container in the array form fails.
      if (field != kIgnored) return fail("invalid type for `" + std::string(kFieldNames[field]) + "`");
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Back at depth 1 a top-level container value just ended; closing the outer container leaves
    // depth 0.
    if (depth_ == 1) end_value();
    return true;
  }

  size_t depth_ = 0;
  Shape shape_ = Shape::object;
  Field field_ = kIgnored;
  size_t position_ = 0;
  std::array<bool, kFieldCount> seen_{};
  bool keepalive_ = false;
  string_t* string_ = nullptr;
};

}  // namespace

Result<Payload> parse_payload(std::string_view body) {
  // The JSON reader skips a byte-order mark by itself; a body that starts with one is not JSON.
  if (body.starts_with("\xEF\xBB\xBF")) return make_error("invalid payload: byte-order mark");
  PayloadReader reader;
  bool parsed = false;
  try {
    // The final true makes the parse strict, so anything but white space after the value is an
    // error.
    parsed = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return make_error(std::string("invalid payload: ") + e.what());
  }
  if (!parsed || !reader.finished()) {
    return make_error("invalid payload: " + (reader.error.empty() ? std::string("malformed") : reader.error));
  }
  return std::move(reader.payload);
}

}  // namespace brivel
