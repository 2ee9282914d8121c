#pragma once

#include "log_lines.h"

#include <string>
#include <string_view>

#include <wx/scrolwin.h>

// The console's log view: read-only lines in a fixed-pitch font that scroll
// both ways. Only the rows in sight are laid out and drawn, so a busy server's
// log costs the same to show whatever its length. Rows are selected with the
// mouse (shift extends), Ctrl+A selects all, Ctrl+C copies the selection.
class CLogView : public wxScrolled<wxWindow> {
public:
  // The most recent lines that the view keeps.
  static constexpr size_t KEPT_LINES = 10000;

  CLogView(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size);

  // Appends text at the end and scrolls the end into sight.
  void Append(std::string_view text);

  std::string GetText() const { return lines_.Text(); }
  std::string GetSelectedText() const;
  void SelectAll();

private:
  void OnPaint(wxPaintEvent &);
  void OnMouse(wxMouseEvent &event);
  void OnKeyDown(wxKeyEvent &event);
  void SizeToText();
  long RowAt(const wxPoint &point) const;
  bool HasSelection() const { return anchor_ >= 0; }

  LogLines lines_{KEPT_LINES};
  int row_height_ = 1;
  int char_width_ = 1;
  long anchor_ = -1; // the selected rows run from anchor_ to caret_, either way
  long caret_ = -1;
};
