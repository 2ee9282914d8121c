/*
 * Runs NotifyIconState against a fake shell, so that no window or notification area is needed. The
 * tests switch the fake's answers to play a shell that refuses, and compare what it received with
 * what the state reports. Each test declares the shell before the state, which holds a reference
 * to it.
 */
#include "notify_icon_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A notification area that records what it was given and can refuse.
struct FakeShell : TrayShell {
  // Set to false, these two make the shell refuse; a refused call leaves icon_present and added as
  // they were.
  bool accept_add = true;
  bool accept_delete = true;
  bool icon_present = false;
  std::vector<NotifyIconRecord> added;

  bool AddIcon(const NotifyIconRecord &record) override {
    if (!accept_add)
      return false;
    // Stored as a copy, so a tip set later does not alter what was recorded here.
    added.push_back(record);
    icon_present = true;
    return true;
  }
  bool DeleteIcon() override {
    if (!accept_delete)
      return false;
    icon_present = false;
    return true;
  }
};

TEST(NotifyIconState, MinimiseThenLeftClickRestores) {
  FakeShell shell;
  NotifyIconState s(shell);
  s.SetIconLoaded();
  s.SetNotifyTip("The ZELM Server has not started yet");
  ASSERT_TRUE(s.Minimise());
  EXPECT_TRUE(shell.icon_present);
  EXPECT_TRUE(s.IsNotifyIconShown());
  ASSERT_EQ(shell.added.size(), 1u);
  EXPECT_EQ(shell.added[0].tip, "The ZELM Server has not started yet");
  EXPECT_EQ(shell.added[0].id, NOTIFY_ICON_ID);
  EXPECT_TRUE(shell.added[0].has_icon);

  // Minimise reports only a newly added icon, so the second call is false although the icon is
  // still shown.
  EXPECT_FALSE(s.Minimise()) << "an icon already shown is not added twice";
  EXPECT_TRUE(s.Restore());
  EXPECT_FALSE(shell.icon_present);
  EXPECT_FALSE(s.Restore()) << "no icon, nothing to restore from";
}

TEST(NotifyIconState, RefusalsOfTheShellLeaveTheWindowAsItIs) {
  FakeShell shell;
  NotifyIconState s(shell);
  shell.accept_add = false;
  EXPECT_FALSE(s.Minimise()) << "no notification area: the window must not hide";
  EXPECT_FALSE(s.IsNotifyIconShown());

  shell.accept_add = true;
  ASSERT_TRUE(s.Minimise());
  shell.accept_delete = false;
  EXPECT_FALSE(s.Restore()) << "icon kept, window stays hidden";
  EXPECT_TRUE(s.IsNotifyIconShown());
  // The refused delete left the icon marked as shown, which is what lets this Restore reach the
  // shell again.
  shell.accept_delete = true;
  EXPECT_TRUE(s.Restore()) << "a further click tries again";
}

TEST(NotifyIconState, MinimiseToTrayOffHandsMinimiseBack) {
  FakeShell shell;
  NotifyIconState s(shell);
  s.minimise_to_tray = false;
  // The flag is tested before ShowNotifyIcon is called, so the shell is not even asked.
  EXPECT_FALSE(s.Minimise());
  EXPECT_TRUE(shell.added.empty());
}

TEST(NotifyIconState, NewTipShowsOnlyWhenTheIconIsAddedAnew) {
  FakeShell shell;
  NotifyIconState s(shell);
  s.SetNotifyTip("old");
  ASSERT_TRUE(s.Minimise());
  s.SetNotifyTip("The ZELM Server is running.");
  EXPECT_EQ(shell.added.back().tip, "old");
  ASSERT_TRUE(s.Restore());
  ASSERT_TRUE(s.Minimise());
  EXPECT_EQ(shell.added.back().tip, "The ZELM Server is running.");
}

TEST(NotifyIconState, TipsAreCutTo63Characters) {
  FakeShell shell;
  NotifyIconState s(shell);
  s.SetNotifyTip(std::string(70, 'x'));
  EXPECT_EQ(s.Record().tip, std::string(63, 'x'));
  std::string umlauts;
  for (int i = 0; i < 70; ++i)
    umlauts += "\xC3\xA4";
  // Each of these characters takes two bytes, so the 63 that are kept make 63 * 2 = 126 bytes.
  s.SetNotifyTip(umlauts);
  EXPECT_EQ(s.Record().tip, umlauts.substr(0, 126)) << "63 characters, not 63 bytes";
}

TEST(NotifyIconState, DestroyRemovesAShownIconOnly) {
  FakeShell shell;
  NotifyIconState s(shell);
  // With nothing shown, Destroy ends without calling the shell.
  s.Destroy();
  EXPECT_TRUE(shell.added.empty());
  ASSERT_TRUE(s.Minimise());
  s.Destroy();
  EXPECT_FALSE(shell.icon_present);
  EXPECT_FALSE(s.IsNotifyIconShown());
}

} // namespace
