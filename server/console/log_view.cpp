/*
 * Draws the rows of a LogLines in a scrolled window and keeps a selection of whole rows over them.
 * Append stores text, moves the selection along with its rows, resizes the virtual area and
 * scrolls to the end. Mouse presses, drags and Ctrl+A change the selection and ask for a repaint.
 * Painting, hit testing and sizing share row_height_, so a row's number times that height is its
 * top in unscrolled pixels.
 */
#include "log_view.h"

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

constexpr int MARGIN = 2; // pixels left of the text

} // namespace

CLogView::CLogView(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
    : wxScrolled<wxWindow>(parent, id, pos, size, wxBORDER_SUNKEN | wxHSCROLL | wxVSCROLL) {
  // wxAutoBufferedPaintDC needs this style; OnPaint fills the whole background itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetFont(wxFont(wxFontInfo(parent->GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE)));
  char_width_ = std::max(1, GetTextExtent("0").x);
  // At least 1, since RowAt and OnPaint divide by it.
  row_height_ = std::max(1, GetCharHeight());
  SetScrollRate(char_width_, row_height_);
  // The rows are drawn scrolled in OnPaint; nothing is moved on the screen.
  EnableScrolling(false, false);
  SizeToText();
  Bind(wxEVT_PAINT, &CLogView::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CLogView::OnMouse, this);
  Bind(wxEVT_MOTION, &CLogView::OnMouse, this);
  Bind(wxEVT_KEY_DOWN, &CLogView::OnKeyDown, this);
}

void CLogView::Append(std::string_view text) {
  const auto dropped = static_cast<long>(lines_.Append(text));
  if (HasSelection()) {
    // Dropped rows shift the numbers of the rest: with 2 dropped, a selection of rows 1 to 2
    // becomes -1 to 0, and the clamp below leaves row 0. When both ends are negative, the whole
    // selection has gone.
    anchor_ -= dropped;
    caret_ -= dropped;
    if (std::max(anchor_, caret_) < 0)
      anchor_ = caret_ = -1;
    else
      anchor_ = std::max(anchor_, 0L), caret_ = std::max(caret_, 0L);
  }
  SizeToText();
  // Aims one row past the end, which the toolkit limits to the last page; column 0 brings the view
  // back to the left edge.
  Scroll(0, static_cast<int>(lines_.Rows()));
  // Painted in the toolkit's next frame: batches that come faster than frames
  // share one repaint.
  Refresh();
}

void CLogView::SizeToText() {
  // Once the view is full its size stays, and so do its scroll bars.
  const wxSize size(2 * MARGIN + static_cast<int>(lines_.WidestRow()) * char_width_,
                    static_cast<int>(lines_.Rows()) * row_height_);
  if (size != GetVirtualSize())
    SetVirtualSize(size);
}

std::string CLogView::GetSelectedText() const {
  if (!HasSelection())
    return {};
  return lines_.Text(static_cast<size_t>(std::min(anchor_, caret_)), static_cast<size_t>(std::max(anchor_, caret_)));
}

void CLogView::SelectAll() {
  anchor_ = 0;
  caret_ = static_cast<long>(lines_.Rows()) - 1;
  Refresh();
}

long CLogView::RowAt(const wxPoint &point) const {
  // A position above or below the text gives the first or last row.
  const long row = CalcUnscrolledPosition(point).y / row_height_;
  return std::clamp(row, 0L, static_cast<long>(lines_.Rows()) - 1);
}

void CLogView::OnPaint(wxPaintEvent &) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();
  // Shifts the origin by the scroll position, so the rows below are drawn at their unscrolled
  // places.
  DoPrepareDC(dc);
  dc.SetFont(GetFont());
  const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour selected_text = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
  const wxBrush selected(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
  const long low = std::min(anchor_, caret_);
  const long high = std::max(anchor_, caret_);
  const wxRect seen(CalcUnscrolledPosition(wxPoint(0, 0)), GetClientSize());
  const long first = seen.GetTop() / row_height_;
  // A row cut by the bottom edge counts too: with rows of 16 pixels and a bottom of 99, 99 / 16 +
  // 1 = 7, so row 6 is the last one drawn.
  const long end = std::min(static_cast<long>(lines_.Rows()), static_cast<long>(seen.GetBottom() / row_height_) + 1);
  dc.SetPen(*wxTRANSPARENT_PEN);
  for (long row = first; row < end; ++row) {
    const int y = static_cast<int>(row) * row_height_;
    const bool in_selection = HasSelection() && row >= low && row <= high;
    if (in_selection) {
      dc.SetBrush(selected);
      dc.DrawRectangle(seen.GetLeft(), y, seen.GetWidth(), row_height_);
    }
    dc.SetTextForeground(in_selection ? selected_text : text);
    dc.DrawText(wxString::FromUTF8(lines_.Row(static_cast<size_t>(row))), MARGIN, y);
  }
}

void CLogView::OnMouse(wxMouseEvent &event) {
  if (event.LeftDown()) {
    SetFocus();
    caret_ = RowAt(event.GetPosition());
    // Shift keeps the old anchor, so the selection then runs from there to the clicked row.
    if (!event.ShiftDown() || !HasSelection())
      anchor_ = caret_;
  } else if (event.Dragging() && event.LeftIsDown() && HasSelection()) {
    caret_ = RowAt(event.GetPosition());
  } else {
    event.Skip();
    return;
  }
  Refresh();
}

void CLogView::OnKeyDown(wxKeyEvent &event) {
  if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'A') {
    SelectAll();
  } else if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'C') {
    if (HasSelection() && wxTheClipboard->Open()) {
      // The clipboard takes ownership of the data object, so it is not deleted here.
      wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(GetSelectedText())));
      wxTheClipboard->Close();
    }
  } else {
    event.Skip();
  }
}
