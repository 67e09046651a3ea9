/*
 * Drives the window and tray helpers against FakeShell, which records window state, quit codes,
 * emitted events and pending tray checks. The tests cover the close of main for each tray answer,
 * immediate or late, the gauge's toggle cycle, retry after a failed build, and the tray menu's
 * order and click handling.
 */
#include "lib/windows.h"

#include <gtest/gtest.h>

#include "lib/tray.h"
#include "platform/fake_shell.h"

namespace brivel {
namespace {

TEST(Windows, CloseOfMainHidesItOthersAreLeftAlone) {
  FakeShell shell;
  shell.create_window(main_window_spec());
  shell.show_window("main");
  // The fake answers the tray check at once with the icon shown, so main is hidden rather than
  // closed.
  EXPECT_TRUE(on_main_window_event(shell, "main", WindowEvent::CloseRequested));
  EXPECT_FALSE(shell.windows["main"].visible);
  // Any other label, or any other event on main, returns false and leaves the close to the
  // platform.
  EXPECT_FALSE(on_main_window_event(shell, "gauge", WindowEvent::CloseRequested));
  EXPECT_FALSE(on_main_window_event(shell, "main", WindowEvent::Other));
  EXPECT_FALSE(shell.quit_code.has_value());
}

TEST(Windows, CloseOfMainQuitsWhenNoTrayHostShowsTheIcon) {
  FakeShell shell;
  shell.tray_host = false;
  shell.create_window(main_window_spec());
  shell.show_window("main");
  EXPECT_TRUE(on_main_window_event(shell, "main", WindowEvent::CloseRequested));
  // With no tray host the hidden window could never be reached again, so the handler quits with
  // code 0.
  EXPECT_EQ(shell.quit_code, 0);
  EXPECT_FALSE(on_main_window_event(shell, "gauge", WindowEvent::CloseRequested));
}

TEST(Windows, CloseOfMainWaitsForTheTrayAnswerWhenItComesLater) {
  // Both answers are tried; the fake keeps the callback in tray_checks, and calling it by hand
  // plays the late answer.
  for (const bool shown : {true, false}) {
    FakeShell shell;
    shell.tray_answer_later = true;
    shell.create_window(main_window_spec());
    shell.show_window("main");
    EXPECT_TRUE(on_main_window_event(shell, "main", WindowEvent::CloseRequested));
    // Nothing is decided before the answer: the window neither vanishes nor takes the program along.
    EXPECT_TRUE(shell.windows["main"].visible);
    EXPECT_FALSE(shell.quit_code.has_value());
    ASSERT_EQ(shell.tray_checks.size(), 1u);
    shell.tray_checks[0](shown);
    // shown true hides main and keeps the program running; shown false quits with 0 and leaves
    // main visible.
    EXPECT_EQ(shell.windows["main"].visible, !shown) << "shown " << shown;
    EXPECT_EQ(shell.quit_code, shown ? std::nullopt : std::optional<int>(0)) << "shown " << shown;
  }
}

TEST(Windows, GaugeToggleCycle) {
  FakeShell shell;
  toggle_gauge_window(shell);  // absent -> built, shown
  ASSERT_TRUE(shell.has_window("gauge"));
  const auto& spec = shell.windows["gauge"].spec;
  EXPECT_EQ(spec.page, "index.html?view=gauge");
  EXPECT_EQ(spec.width, 260);
  EXPECT_EQ(spec.height, 150);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top && spec.skip_taskbar && spec.all_workspaces);
  EXPECT_TRUE(shell.windows["gauge"].visible);

  toggle_gauge_window(shell);
  EXPECT_FALSE(shell.windows["gauge"].visible);
  // Focus is cleared first so the next toggle can show that re-showing the gauge calls show_window
  // but never focus_window.
  shell.windows["gauge"].focused = false;
  toggle_gauge_window(shell);
  EXPECT_TRUE(shell.windows["gauge"].visible);
  EXPECT_FALSE(shell.windows["gauge"].focused) << "a re-shown gauge does not take the focus";

  // With the visibility query failing, value_or(false) treats the gauge as hidden, so the toggle
  // shows it even though the flag says hidden.
  shell.fail_visibility_query = true;
  shell.windows["gauge"].visible = false;
  toggle_gauge_window(shell);
  EXPECT_TRUE(shell.windows["gauge"].visible) << "a failed question counts as hidden";
}

TEST(Windows, FailedGaugeBuildIsRetriedNextToggle) {
  FakeShell shell;
  // After a failed create no window exists, so the next toggle takes the create branch again.
  shell.fail_create = true;
  toggle_gauge_window(shell);
  EXPECT_FALSE(shell.has_window("gauge"));
  shell.fail_create = false;
  toggle_gauge_window(shell);
  EXPECT_TRUE(shell.has_window("gauge"));
}

TEST(Tray, MenuOrderAndTexts) {
  auto entries = tray_menu_entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].text, "Open Brivel");
  EXPECT_EQ(entries[1].text, "Show/Hide Floating Gauge");
  EXPECT_EQ(entries[2].text, "Saved Samples\xE2\x80\xA6");
  EXPECT_TRUE(entries[3].id.empty());
  EXPECT_EQ(entries[4].id, "quit");
}

TEST(Tray, MenuHandler) {
  FakeShell shell;
  shell.create_window(main_window_spec());
  on_tray_menu_event(shell, "samples");
  EXPECT_TRUE(shell.windows["main"].visible);
  EXPECT_TRUE(shell.windows["main"].focused);
  auto sent = shell.emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "open-samples");
  EXPECT_EQ(sent[0].label, "main");
  EXPECT_TRUE(sent[0].payload.is_null());

  // An unknown id matches no branch: no window change and no quit.
  on_tray_menu_event(shell, "nothing");
  EXPECT_FALSE(shell.quit_code.has_value());
  on_tray_menu_event(shell, "quit");
  EXPECT_EQ(shell.quit_code, 0);
}

}  // namespace
}  // namespace brivel
