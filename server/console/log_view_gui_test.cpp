/*
 * Drives a real CLogView in a shown frame and checks its scrolling, selection and copying. Mouse
 * and key events are built by hand and given straight to the view, while the copy goes through the
 * system clipboard. The fixture makes a new window for each test and destroys it afterwards.
 */
#include "gui_test_support.h"
#include "log_view.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>

#include <string>

namespace {

class LogViewWindow : public testing::Test {
protected:
  wxFrame *frame = nullptr;
  CLogView *view = nullptr;

  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "log");
    view = new CLogView(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 100));
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return view->IsShownOnScreen(); }));
  }
  void TearDown() override {
    // wx defers the deletion of a top-level window; the view goes with the frame as its child.
    frame->Destroy();
    PumpPending();
  }
  // One pixel below the row's top edge; this matches the row number only while the view is
  // scrolled to the top.
  int Row(int row) const { return row * view->GetCharHeight() + 1; }
  void Click(int row, bool shift = false) {
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
      wxMouseEvent click(type);
      click.SetPosition(wxPoint(5, Row(row)));
      click.m_shiftDown = shift;
      click.SetEventObject(view);
      view->HandleWindowEvent(click);
    }
  }
  void Drag(int from, int to) {
    wxMouseEvent press(wxEVT_LEFT_DOWN), move(wxEVT_MOTION);
    press.SetPosition(wxPoint(5, Row(from)));
    move.SetPosition(wxPoint(5, Row(to)));
    // Dragging() is true only for a motion with a button held, so the move needs the flag as well
    // as the press.
    press.m_leftDown = move.m_leftDown = true;
    view->HandleWindowEvent(press);
    view->HandleWindowEvent(move);
  }
  void Press(int key) {
    wxKeyEvent press(wxEVT_KEY_DOWN);
    press.m_keyCode = key;
    press.m_controlDown = true;
    press.SetEventObject(view);
    view->HandleWindowEvent(press);
  }
};

TEST_F(LogViewWindow, TheEndIsInSightAfterEachAppendAndTheWidestRowFits) {
  const std::string wide(200, 'W');
  for (int n = 0; n < 300; ++n)
    view->Append("line " + std::to_string(n) + (n == 150 ? wide : "") + "\n");
  int x = 0, y = 0;
  view->GetViewStart(&x, &y);
  const int rows_in_sight = view->GetClientSize().y / view->GetCharHeight();
  EXPECT_EQ(x, 0);
  EXPECT_GE(y + rows_in_sight, 300) << "the last line shows";
  EXPECT_GE(view->GetVirtualSize().x, view->GetTextExtent("line 150" + wide).x) << "no row is cut short";
  // The 300 lines each end in a line feed, which leaves an empty 301st row.
  EXPECT_EQ(view->GetVirtualSize().y, 301 * view->GetCharHeight());
}

TEST_F(LogViewWindow, RowsSelectedWithTheMouseAreCopiedAndFollowTheirTextWhenOldRowsGo) {
  for (int n = 0; n < 4; ++n)
    view->Append("row " + std::to_string(n) + "\n");
  // Each Append scrolled to the end, but the clicks count rows from the top.
  view->Scroll(0, 0);
  Click(1);
  Click(2, true);
  EXPECT_EQ(view->GetSelectedText(), "row 1\nrow 2\n");
  Drag(3, 0);
  EXPECT_EQ(view->GetSelectedText(), "row 0\nrow 1\nrow 2\nrow 3\n") << "dragged upwards";
  Click(1);
  Click(2, true);
  Press('C');
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTextDataObject copied;
  EXPECT_TRUE(wxTheClipboard->GetData(copied));
  wxTheClipboard->Close();
  EXPECT_EQ(copied.GetText().utf8_string(), "row 1\nrow 2\n");

  // Once the first rows go, the selection still holds the same lines.
  std::string many;
  // Adds rows 4 to 10001; with the first four that makes 10002 whole lines, so two go.
  for (size_t n = 4; n < CLogView::KEPT_LINES + 2; ++n)
    many += "row " + std::to_string(n) + "\n";
  view->Append(many);
  EXPECT_EQ(view->GetText().substr(0, 6), "row 2\n") << "the view keeps the most recent lines";
  EXPECT_EQ(view->GetSelectedText(), "row 2\n") << "row 1 went, row 2 stays selected";
  // Two more whole lines push out two more rows, which takes both ends of the selection below zero
  // and clears it.
  view->Append(std::string("row ") + "x\nrow y\n");
  EXPECT_EQ(view->GetSelectedText(), "") << "both selected rows went";

  Press('A');
  EXPECT_EQ(view->GetSelectedText(), view->GetText());
}

} // namespace
