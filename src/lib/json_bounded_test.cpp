#include "lib/json_bounded.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace brivel {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Runs `body` on a thread with the program's background-thread stack (2 MiB).
void run_on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 2 << 20), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonBounded, NestingIsMeasuredOutsideStrings) {
  struct Row {
    std::string text;
    int max_depth;
    bool exceeds;
  };
  for (const Row& row : std::vector<Row>{
           {R"({"a":[1,{"b":"[[[[[["}]})", 3, false},
           {R"({"a":[1,{"b":"[[[[[["}]})", 2, true},
           {"[[[1]]]", 2, true},
           {R"(["\"[[[["])", 1, false},
           {R"(["\\",[[1]]])", 2, true},  // an escaped backslash ends nothing: the string closes
           {"]]]" + nested(3), 3, false},  // closers before any opener do not buy depth
           {"]]]" + nested(4), 3, true},
       }) {
    EXPECT_EQ(json_nesting_exceeds(row.text, row.max_depth), row.exceeds) << row.text;
  }
}

// A value's depth is the one its text measures, so a value can be checked before it is written.
TEST(JsonBounded, ValueDepthMatchesTheTextsNesting) {
  struct Row {
    std::string text;
    int depth;
  };
  for (const Row& row : std::vector<Row>{
           {"1", 0},
           {"[]", 1},
           {"{}", 1},
           {R"({"a":"[[[["})", 1},
           {R"([1,{"a":[[]],"b":[]},[2]])", 4},
           {R"([[[1]],{"x":{"y":{"z":[0]}}}])", 5},
           {nested(kMaxJsonDepth), kMaxJsonDepth},
       }) {
    const Json value = Json::parse(row.text);
    EXPECT_EQ(json_depth(value), row.depth) << row.text;
    EXPECT_FALSE(json_nesting_exceeds(row.text, row.depth)) << row.text;
    if (row.depth > 0) {
      EXPECT_TRUE(json_nesting_exceeds(row.text, row.depth - 1)) << row.text;
    }
  }
}

TEST(JsonBounded, ParsesOneValueWithinTheDepth) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<Json> expected;
  };
  const Json deepest = Json::parse(nested(kMaxJsonDepth));
  for (const Row& row : std::vector<Row>{
           {"object", R"( {"a":[1,true],"b":null} )", Json::parse(R"({"a":[1,true],"b":null})")},
           {"deepest accepted", nested(kMaxJsonDepth), deepest},
           {"one level deeper", nested(kMaxJsonDepth + 1), std::nullopt},
           // A later key makes the library copy the earlier deep value: the crash this bound prevents.
           {"100,000 deep before another key", R"({"x":)" + nested(100000) + R"(,"model_enabled":true})", std::nullopt},
           {"brackets inside a string", R"({"t":")" + std::string(100000, '[') + R"("})",
            Json{{"t", std::string(100000, '[')}}},
           {"not JSON", "{\"a\":", std::nullopt},
           {"two values", "1 2", std::nullopt},
           {"NUL then junk after the value", std::string("{\"a\":1}\0junk", 12), std::nullopt},
           {"NUL after the value", std::string("{\"a\":1}\0", 8), std::nullopt},
           {"empty", "", std::nullopt},
       }) {
    EXPECT_EQ(parse_json_bounded(row.text), row.expected) << row.name;
  }
}

TEST(JsonBounded, TheDeepestAcceptedValueIsCopiedAndWrittenOnASmallStack) {
  const std::string text = R"({"x":)" + nested(kMaxJsonDepth - 1) + R"(,"y":1})";
  std::string written;
  run_on_small_stack([&] {
    std::optional<Json> value = parse_json_bounded(text);
    if (!value) return;
    Json copy = *value;
    written = copy.dump();
  });
  EXPECT_EQ(written, text);
}

TEST(JsonBounded, TheCallbackWatchesKeys) {
  std::vector<std::string> keys;
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) keys.push_back(parsed.get<std::string>());
    return true;
  };
  EXPECT_EQ(parse_json_bounded(R"({"a":{"b":1},"c":2})", on_event), Json::parse(R"({"a":{"b":1},"c":2})"));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace brivel
