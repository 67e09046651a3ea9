/*
 * Checks app_setup's order and its early stop with a SetupSteps whose every step only appends a
 * label to Recorder::steps. Each label records what the step was given or could see: the data
 * folder, the pairing code's first four characters, whether token and store were registered, and
 * the reader's live flag. One test compares the whole sequence and the registered states; the
 * other fails the tray and checks that its error comes back and nothing after the tray ran.
 */
#include "lib/setup.h"

#include <gtest/gtest.h>

#include <vector>

namespace brivel {
namespace {

struct Recorder {
  std::vector<std::string> steps;
  // Must be set before make's create_lm_state step runs, since that step reads the registrations
  // through it.
  States* states = nullptr;
  bool fail_tray = false;

  SetupSteps make() {
    SetupSteps s;
    s.resolve_data_folder = [this] {
      steps.push_back("data folder");
      return std::filesystem::path("/data");
    };
    s.remove_stale_temporaries = [this](const std::filesystem::path& folder) {
      steps.push_back("stale temporaries in " + folder.string());
    };
    s.load_pairing_code = [this](const std::filesystem::path& folder) {
      steps.push_back("pairing code in " + folder.string());
      // Thirty-two 'a's: the listener label shows "aaaa", and the token check compares the full
      // code.
      return std::string(32, 'a');
    };
    s.create_lm_state = [this](const std::filesystem::path&) {
      // Token and samples folder are registered before the model state is made.
      steps.push_back(std::string("lm state; token registered=") + (states->ext_token ? "yes" : "no") +
                      " store registered=" + (states->feedback_store ? "yes" : "no"));
      return std::shared_ptr<LmState>();
    };
    s.create_ext_slot = [this] {
      steps.push_back("ext slot");
      return std::shared_ptr<ExtSlot>();
    };
    s.start_listener = [this](const std::string& code, std::shared_ptr<ExtSlot>) {
      steps.push_back("listener with " + code.substr(0, 4));
      return Status(Ok{});
    };
    s.build_tray = [this]() -> Status {
      steps.push_back("tray");
      if (fail_tray) return make_error("menu item failed");
      return Ok{};
    };
    s.turn_on_accessibility = [this] { steps.push_back("accessibility switch"); };
    s.start_reader = [this](std::shared_ptr<Live> live, std::shared_ptr<ExtSlot>) {
      // Reads "on" only when the Live the test set to true reaches the reader unchanged.
      steps.push_back(std::string("reader live=") + (live && live->load() ? "on" : "off"));
      return Status(Ok{});
    };
    return s;
  }
};

TEST(Setup, RunsStepsInOrder) {
  States states;
  states.live = std::make_shared<Live>(true);
  Recorder rec;
  rec.states = &states;
  ASSERT_TRUE(app_setup(states, rec.make()).ok());
  const std::vector<std::string> expected{
      "data folder", "stale temporaries in /data", "pairing code in /data", "lm state; token registered=yes store registered=yes",
      "ext slot",    "listener with aaaa",    "tray",
      "accessibility switch", "reader live=on"};
  EXPECT_EQ(rec.steps, expected);
  EXPECT_EQ(states.ext_token->code, std::string(32, 'a'));
  EXPECT_EQ(states.feedback_store->data_folder, "/data");
}

TEST(Setup, TrayFailureStopsBeforeTheReader) {
  States states;
  states.live = std::make_shared<Live>(true);
  Recorder rec;
  rec.states = &states;
  rec.fail_tray = true;
  auto result = app_setup(states, rec.make());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "menu item failed");
  // A last label of "tray" shows that neither the accessibility switch nor the reader ran.
  EXPECT_EQ(rec.steps.back(), "tray");
}

}  // namespace
}  // namespace brivel
