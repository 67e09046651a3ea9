/*
 * Table tests for parse_payload covering accepted bodies with their decoded Payload, rejected
 * bodies, and a very deep unknown value.
 */
#include "ext/payload.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

TEST(ParsePayload, AcceptedBodies) {
  struct Case {
    const char* name;
    std::string body;
    Payload expected;
  };
  // Each expected Payload lists hash, keepalive, kind, site, title, text in member order; in the
  // nested case the inner "hash":1 sits at depth 2, so it neither sets nor type-checks the field.
  const Case cases[] = {
      {"hash only", R"({"hash":"a"})", {"a", false, "", "", "", ""}},
      {"all keys, any order",
       R"({"text":"t","title":"T","site":"s","kind":"mail","keepalive":true,"hash":"h"})",
       {"h", true, "mail", "s", "T", "t"}},
      {"unknown keys skipped with their values, also nested and null",
       R"({"x":{"hash":1,"y":[[[null]]]},"hash":"a","z":null,"w":[1,2,{"text":5}]})",
       {"a", false, "", "", "", ""}},
      {"same unknown key twice", R"({"x":1,"x":2,"hash":"a"})", {"a", false, "", "", "", ""}},
      {"white space around", " \t\r\n{ \"hash\" : \"a\" } \n", {"a", false, "", "", "", ""}},
      {"escapes and non-ASCII", R"({"hash":"\u00e9\ud83d\ude00","text":"line\nnext é"})",
       {"\xC3\xA9\xF0\x9F\x98\x80", false, "", "", "", "line\nnext \xC3\xA9"}},
      {"array, hash alone", R"(["a"])", {"a", false, "", "", "", ""}},
      {"array, every value", R"(["h",false,"k","s","t","x"])", {"h", false, "k", "s", "t", "x"}},
      {"array, tail left off", R"(["h",true,"k"])", {"h", true, "k", "", "", ""}},
  };
  // ASSERT_TRUE ends the test at the first rejected case, before value() is read from an error
  // result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_payload(c.body);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), c.expected);
  }
}

// Each of these bodies must yield an error result rather than a payload.
TEST(ParsePayload, RejectedBodies) {
  struct Case {
    const char* name;
    std::string body;
  };
  // "[]" fails only in finished() for lacking hash; "[1]" and ["a","b"] fail on the type at
  // position 0 and 1; ["h",null] puts null where the boolean belongs.
  const Case cases[] = {
      {"empty", ""},
      {"white space only", "  \n"},
      {"no hash", R"({"text":"hello"})"},
      {"hash null", R"({"hash":null})"},
      {"hash a number", R"({"hash":5})"},
      {"hash an object", R"({"hash":{}})"},
      {"keepalive a string", R"({"hash":"a","keepalive":"true"})"},
      {"keepalive null", R"({"hash":"a","keepalive":null})"},
      {"text an array", R"({"hash":"a","text":["x"]})"},
      {"known key twice", R"({"hash":"a","hash":"a"})"},
      {"kind twice", R"({"hash":"a","kind":"x","kind":"y"})"},
      {"trailing value", R"({"hash":"a"} {})"},
      {"trailing garbage", R"({"hash":"a"}x)"},
      {"top-level string", R"("a")"},
      {"top-level number", "5"},
      {"top-level null", "null"},
      {"unterminated", R"({"hash":"a")"},
      {"byte-order mark", "\xEF\xBB\xBF{\"hash\":\"a\"}"},
      {"invalid UTF-8 in a string", "{\"hash\":\"\xC3\x28\"}"},
      {"lone surrogate escape", R"({"hash":"\ud800"})"},
      {"comment", R"({"hash":"a"/*c*/})"},
      {"empty array", "[]"},
      {"array, hash not a string", "[1]"},
      {"array, keepalive not a boolean", R"(["a","b"])"},
      {"array, too many values", R"(["h",false,"k","s","t","x","extra"])"},
      {"array, null in place", R"(["h",null])"},
  };
  // Only rejection is checked, not which reason is given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse_payload(c.body).ok());
  }
}

TEST(ParsePayload, DeepUnknownValueCostsNoRecursion) {
  // Far deeper than any recursive reader's stack would survive, within the body bound.
  const size_t depth = 100'000;
  // The unknown key deep holds 100000 nested empty arrays; each bracket only moves the reader's
  // depth counter up or down.
  std::string body = R"({"hash":"a","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto parsed = parse_payload(body);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  // The hash read before the deep value survives skipping it.
  EXPECT_EQ(parsed->hash, "a");
}

}  // namespace
}  // namespace brivel
