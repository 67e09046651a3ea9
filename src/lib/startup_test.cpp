/*
 * Runs app_setup with the real steps against a fresh folder set as XDG_DATA_HOME, swapping only
 * the listener and reader for stubs that record their slot. It then checks the data folder under
 * that home, the stored token and its 0600 mode, that the tray was built and that no settings file
 * appeared.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/fake_shell.h"

namespace brivel {
namespace {

TEST(Startup, RealStepsUseTheDataHomeAndWriteAPrivateCode) {
  // Named by process id so parallel runs on one machine get separate folders; removed first in
  // case an earlier run died and left it behind.
  const auto home = std::filesystem::temp_directory_path() / ("brivel-startup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  FakeShell shell;
  bool tray_built = false;
  SetupSteps steps = make_setup_steps(shell, [&] {
    tray_built = true;
    return Status(Ok{});
  });
  // The real listener and reader would take the companion port and read this machine's desktop.
  std::shared_ptr<ExtSlot> listener_slot, reader_slot;
  steps.start_listener = [&](const std::string&, std::shared_ptr<ExtSlot> slot) {
    listener_slot = slot;
    return Status(Ok{});
  };
  steps.start_reader = [&](std::shared_ptr<Live>, std::shared_ptr<ExtSlot> slot) {
    reader_slot = slot;
    return Status(Ok{});
  };
  States states;
  states.live = std::make_shared<Live>(true);
  ASSERT_TRUE(app_setup(states, steps).ok());
  ASSERT_NE(listener_slot, nullptr);
  // Both stubs must receive the very same shared_ptr, not two equal slots.
  EXPECT_EQ(listener_slot, reader_slot) << "listener and reader share one companion slot";
  EXPECT_NE(states.lm, nullptr);

  const auto folder = home / "com.ardonix.brivel";
  ASSERT_TRUE(states.feedback_store.has_value());
  EXPECT_EQ(states.feedback_store->data_folder, folder);
  ASSERT_TRUE(states.ext_token.has_value());
  std::ifstream in(folder / "extension-token.txt");
  std::string stored;
  in >> stored;
  EXPECT_EQ(stored, states.ext_token->code);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "extension-token.txt").c_str(), &st), 0);
  // Only the permission bits are compared, so 0600 means owner read and write and nothing for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder / "settings.json")) << "start-up writes no settings";
  EXPECT_TRUE(tray_built);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace brivel
