/*
 * Opens the uninstaller's two windows on a simulated Windows XP root and checks their texts, their
 * sizes and where the focus lands. Each test creates its windows with new and ends with Destroy
 * and PumpPending, because wxWidgets deletes a top-level window later, from the event loop.
 * Anything that depends on the window system is awaited with PumpUntil.
 */
#include "uninstall_dialog.h"

#include "gui_test_support.h"
#include "uninstall_ids.h"
#include "windows_root.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>

namespace {

TEST(UnInstallDialog, OpensWithTitleTextAndTheFocusOnCancel) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  auto *dialog = new CUnInstallDlg(system);
  ASSERT_EQ(dialog->OnInitDialog(), 0);
  EXPECT_EQ(dialog->GetTitle().utf8_string(), "Windows XP VRX Halcora UnInstaller v1.0");
  EXPECT_EQ(dialog->FindWindow(IDC_TEXT)->GetLabel().utf8_string(), UnInstall::Text());
  // Laid out in dialog units of the dialog's font.
  EXPECT_EQ(dialog->GetClientSize(), dialog->ConvertDialogToPixels(wxSize(287, 111)));
  // Expected pixels are converted from dialog units, so the check holds for whatever font is in
  // use.
  EXPECT_EQ(dialog->FindWindow(IDC_CANCEL)->GetRect(),
            wxRect(dialog->ConvertDialogToPixels(wxPoint(10, 85)), dialog->ConvertDialogToPixels(wxSize(70, 20))));
  EXPECT_EQ(dialog->FindWindow(IDC_UNINSTALL)->GetLabel(), "UnInstall");
  dialog->Show();
  // Focus can arrive some events after Show; on failure the message names the control that has it
  // instead.
  EXPECT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen() && wxWindow::FindFocus() == dialog->FindWindow(IDC_CANCEL); }))
      << "focus on " << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetLabel().utf8_string() : "nothing");
  dialog->Destroy();
  PumpPending();
}

TEST(UnInstallDialog, ProgressWindowShowsOneLineWithoutCaption) {
  WindowsRoot root("xp");
  WindowsSystem system(root.root());
  auto *dialog = new CUnInstallDlg(system);
  auto *progress = new CProgressDlg(dialog);
  EXPECT_FALSE(progress->HasFlag(wxCAPTION));
  EXPECT_EQ(progress->GetClientSize(), progress->ConvertDialogToPixels(wxSize(177, 22)));
  progress->Show();
  progress->SetText("Unregistering WinDriver...");
  EXPECT_EQ(progress->GetText(), "Unregistering WinDriver...");
  EXPECT_TRUE(PumpUntil([&] { return progress->IsShownOnScreen(); }));
  dialog->Destroy();
  PumpPending();
}

} // namespace
