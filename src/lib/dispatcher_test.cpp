/*
 * Tests dispatch_command through call(), which records how many replies a call produced and
 * whether it answered with a value or an error text. Each case starts from full_states(), with
 * every state managed and live set to true, and a fresh FakeShell, so a refused call can be
 * checked for leaving live on and setting no tooltip. The tests pin exact error texts, one reply
 * per command even for malformed arguments, and what set_band shows in the tray.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include "platform/fake_shell.h"

namespace brivel {
namespace {

struct Outcome {
  std::optional<Json> value;
  std::optional<std::string> error;
  int replies = 0;
};

// Counts replies instead of assuming one, so a command that answers twice or never is caught; the
// count is read once dispatch_command returns.
Outcome call(std::string_view name, const Json& args, States& states, Shell* shell) {
  Outcome out;
  dispatch_command(name, args, shell, states, [&](Result<Json> r) {
    ++out.replies;
    if (r) out.value = *r;
    else out.error = r.error().message;
  });
  return out;
}

States full_states() {
  States s;
  s.live = std::make_shared<Live>(true);
  s.ext_token = ExtToken{"0123456789abcdef0123456789abcdef"};
  // A data folder that can never be created, so no call here writes outside the test.
  s.feedback_store = FeedbackStore{"/dev/null/brivel-data"};
  return s;
}

TEST(Dispatcher, ErrorTexts) {
  struct Case {
    const char* name;
    std::string command;
    Json args;
    std::string error;
  };
  // Names match exactly and by letter case; an argument error names the key and command, then the
  // JSON kind and value received, with quotes and newlines escaped as in the last case.
  const Case cases[] = {
      {"unknown name", "set_lives", Json::object(), "Command set_lives not found"},
      {"case differs", "set_Live", Json::object(), "Command set_Live not found"},
      {"empty name", "", Json::object(), "Command  not found"},
      {"missing key", "set_live", Json::object(), "invalid args `on` for command `set_live`: command set_live missing required key on"},
      {"string for bool", "set_live", {{"on", "true"}}, "invalid args `on` for command `set_live`: invalid type: string \"true\", expected a boolean"},
      {"integer for bool", "set_live", {{"on", 1}}, "invalid args `on` for command `set_live`: invalid type: integer `1`, expected a boolean"},
      {"negative integer", "set_live", {{"on", -3}}, "invalid args `on` for command `set_live`: invalid type: integer `-3`, expected a boolean"},
      {"float for bool", "set_live", {{"on", 2.0}}, "invalid args `on` for command `set_live`: invalid type: floating point `2.0`, expected a boolean"},
      {"null for bool", "set_live", {{"on", nullptr}}, "invalid args `on` for command `set_live`: invalid type: null, expected a boolean"},
      {"number for band", "set_band", {{"band", 5}}, "invalid args `band` for command `set_band`: invalid type: integer `5`, expected a string"},
      {"bool for band", "set_band", {{"band", true}}, "invalid args `band` for command `set_band`: invalid type: boolean `true`, expected a string"},
      {"array for band", "set_band", {{"band", Json::array()}}, "invalid args `band` for command `set_band`: invalid type: sequence, expected a string"},
      {"object for band", "set_band", {{"band", Json::object()}}, "invalid args `band` for command `set_band`: invalid type: map, expected a string"},
      {"no band", "set_band", Json::object(), "invalid args `band` for command `set_band`: command set_band missing required key band"},
      {"escaped string", "set_live", {{"on", "a\"b\n"}}, "invalid args `on` for command `set_live`: invalid type: string \"a\\\"b\\n\", expected a boolean"},
  };
  for (const auto& c : cases) {
    States states = full_states();
    FakeShell shell;
    auto out = call(c.command, c.args, states, &shell);
    EXPECT_EQ(out.replies, 1) << c.name;
    ASSERT_TRUE(out.error.has_value()) << c.name;
    EXPECT_EQ(*out.error, c.error) << c.name;
    EXPECT_TRUE(states.live->load()) << c.name << ": a failed call must change nothing";
    EXPECT_FALSE(shell.tooltip.has_value()) << c.name;
  }
}

TEST(Dispatcher, MissingStateNamesKeyAndCommand) {
  struct Case {
    std::string command;
    std::string prefix;
  };
  const Case cases[] = {
      {"set_live", "state not managed for field `state` on command `set_live`."},
      {"ext_info", "state not managed for field `state` on command `ext_info`."},
      {"lm_status", "state not managed for field `lm` on command `lm_status`."},
      {"feedback_list", "state not managed for field `d` on command `feedback_list`."},
  };
  for (const auto& c : cases) {
    // A default States manages nothing and the shell is null, so each command must fail on its
    // missing state before using either.
    States empty;
    auto out = call(c.command, {{"on", true}}, empty, nullptr);
    ASSERT_TRUE(out.error.has_value()) << c.command;
    // rfind at position 0 matches only at the start, so this is a prefix check that lets the
    // message go on after it.
    EXPECT_EQ(out.error->rfind(c.prefix, 0), 0u) << *out.error;
  }
}

TEST(Dispatcher, AllTwentyOneCommandsAnswerOnceAndNeverCrash) {
  EXPECT_EQ(command_table().size(), 21u);
  // Empty object, null, array, and an object whose keys have the wrong types; whatever the result,
  // each command must reply once.
  const Json odd_args[] = {Json::object(), Json(nullptr), Json::array(), {{"on", "x"}, {"id", 3}, {"band", 1}}};
  for (const auto& spec : command_table()) {
    for (const auto& args : odd_args) {
      States states = full_states();
      FakeShell shell;
      auto out = call(spec.name, args, states, &shell);
      EXPECT_EQ(out.replies, 1) << spec.name;
    }
  }
}

TEST(Dispatcher, SmallCommands) {
  States states = full_states();
  FakeShell shell;

  // The extra key is ignored, not refused.
  auto off = call("set_live", {{"on", false}, {"extra", 1}}, states, &shell);
  EXPECT_EQ(off.value, Json(nullptr));
  EXPECT_FALSE(states.live->load());

  EXPECT_EQ(call("ax_trusted", {{"anything", 1}}, states, &shell).value, Json(true));
  EXPECT_EQ(call("open_ax_settings", {{"anything", 1}}, states, &shell).value, Json(nullptr));

  auto info = call("ext_info", {{"port", 1}}, states, &shell);
  ASSERT_TRUE(info.value.has_value());
  // The whole serialized reply is compared, so key order and values must match exactly.
  EXPECT_EQ(info.value->dump(), R"({"port":47613,"token":"0123456789abcdef0123456789abcdef"})");
}

TEST(SetBand, TooltipAndTitleFollowTheLabel) {
  struct Case {
    Json band;
    std::string tooltip;
  };
  // Only the exact lowercase labels are shown by name; another letter case, an empty label or a
  // leading space shows the dash.
  const Case cases[] = {
      {"low", "Brivel: Low"},       {"mixed", "Brivel: Mixed"},   {"high", "Brivel: High"},
      {"MIXED", "Brivel: \u2013"},  {"", "Brivel: \u2013"},       {" high", "Brivel: \u2013"},
  };
  for (const auto& c : cases) {
    States states = full_states();
    FakeShell shell;
    auto out = call("set_band", {{"band", c.band}}, states, &shell);
    EXPECT_EQ(out.value, Json(nullptr));
    EXPECT_EQ(shell.tooltip, c.tooltip);
    // The title is the tooltip without its "Brivel: " prefix, so "Brivel: High" gives "High".
    EXPECT_EQ(shell.title, c.tooltip.substr(std::string("Brivel: ").size()));
  }
}

TEST(SetBand, NoTrayRepliesNullAndChangesNothing) {
  States states = full_states();
  FakeShell shell;
  // Without a tray, set_band still replies null but sets no tooltip.
  shell.tray = false;
  EXPECT_EQ(call("set_band", {{"band", "high"}}, states, &shell).value, Json(nullptr));
  EXPECT_FALSE(shell.tooltip.has_value());
}

}  // namespace
}  // namespace brivel
