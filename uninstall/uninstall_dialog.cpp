#include "uninstall_dialog.h"

#include "dialog_template.h"
#include "uninstall_ids.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>

namespace {

const DialogTemplate &uninstall_template() {
  using K = ControlKind;
  static const DialogTemplate dialog{
      "UnInstall",
      287,
      111,
      8,
      {
          {IDC_UNINSTALL, K::PushButton, "UnInstall", 205, 85, 70, 20},
          {IDC_CANCEL, K::PushButton, "Cancel", 10, 85, 70, 20},
          {IDC_TEXT, K::Label, "", 5, 5, 275, 70},
      },
  };
  return dialog;
}

const DialogTemplate &progress_template() {
  static const DialogTemplate dialog{"", 177, 22, 8, {{IDC_PROGRESS_TEXT, ControlKind::Label, "", 10, 5, 165, 10}}};
  return dialog;
}

// A dialog's font and size from its template, in dialog units of that font.
void SizeFromTemplate(wxDialog *dialog, const DialogTemplate &layout) {
  dialog->SetFont(wxFont(wxFontInfo(layout.font_points).Family(wxFONTFAMILY_SWISS)));
  dialog->SetClientSize(dialog->ConvertDialogToPixels(wxSize(layout.width, layout.height)));
}

wxRect PlaceOf(const wxDialog *dialog, const TemplateControl &c) {
  return {dialog->ConvertDialogToPixels(wxPoint(c.x, c.y)), dialog->ConvertDialogToPixels(wxSize(c.width, c.height))};
}

// Lays a dialog out from its template.
void CreateFromTemplate(wxDialog *dialog, const DialogTemplate &layout) {
  SizeFromTemplate(dialog, layout);
  for (const TemplateControl &c : layout.controls) {
    const wxRect place = PlaceOf(dialog, c);
    const wxPoint pos = place.GetPosition();
    const wxSize size = place.GetSize();
    const wxString caption = wxString::FromUTF8(c.caption);
    if (c.kind == ControlKind::PushButton)
      new wxButton(dialog, c.id, caption, pos, size);
    else
      new wxStaticText(dialog, c.id, caption, pos, size, wxALIGN_LEFT | wxST_NO_AUTORESIZE);
  }
}

// A driver file crossed out.
wxIcon UnInstallIcon() {
  wxBitmap bitmap(32, 32);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(wxColour(0x1F, 0x4E, 0x9A), 2));
    dc.SetBrush(wxBrush(wxColour(0xDD, 0xE6, 0xF4)));
    dc.DrawRectangle(6, 3, 20, 26);
    dc.SetPen(wxPen(wxColour(0xC0, 0x20, 0x20), 4));
    dc.DrawLine(4, 4, 28, 28);
    dc.DrawLine(28, 4, 4, 28);
  }
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

} // namespace

// The line is drawn by the window itself, so that the window knows when the
// screen shows it.
CProgressDlg::CProgressDlg(wxWindow *owner) : wxDialog(owner, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED) {
  SizeFromTemplate(this, progress_template());
  line_ = PlaceOf(this, progress_template().controls.front());
  Bind(wxEVT_PAINT, [this](wxPaintEvent &) {
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    dc.DrawLabel(text_, line_, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
    // A paint of some other part of the window (an exposure) does not count.
    drawn_ = drawn_ || GetUpdateRegion().Contains(line_) == wxInRegion;
  });
  CentreOnScreen();
}

// The removal keeps the GUI thread from its first step to its end, and the
// toolkit draws only from its loop: the loop runs for drawing alone (no input
// is taken) until the window has been drawn, or a while has passed (a window
// manager may be slow to map it).
void CProgressDlg::DrawNow() {
  drawn_ = false;
  Refresh();
  const wxStopWatch waited;
  while (!drawn_ && waited.Time() < DRAW_WAIT_MS)
    wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
  // Sends what was drawn to the X server now: the loop would only later.
  Update();
}

void CProgressDlg::ShowDrawn() {
  Show();
  DrawNow();
}

void CProgressDlg::SetText(const std::string &text) {
  text_ = wxString::FromUTF8(text);
  DrawNow();
}

std::string CProgressDlg::GetText() const { return text_.utf8_string(); }

CUnInstallDlg::CUnInstallDlg(WindowsSystem &system)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(uninstall_template().caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      logic_(system) {
  CreateControls();
}

void CUnInstallDlg::CreateControls() {
  CreateFromTemplate(this, uninstall_template());
  SetEscapeId(IDC_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { OnOK(); }, IDC_UNINSTALL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(IDC_CANCEL); }, IDC_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { EndModal(IDC_CANCEL); });
  CentreOnScreen();
}

int CUnInstallDlg::OnInitDialog() {
  SetIcon(UnInstallIcon());
  if (const int exit_code = logic_.Start(*this))
    return exit_code;
  SetTitle(wxString::FromUTF8(logic_.Title()));
  FindWindow(IDC_TEXT)->SetLabel(wxString::FromUTF8(UnInstall::Text()));
  FindWindow(IDC_CANCEL)->SetFocus();
  return 0;
}

void CUnInstallDlg::OnOK() {
  exit_code_ = logic_.Remove(*this);
  EndModal(IDC_UNINSTALL);
}

// The removal runs inside the dialog's modal loop, which the toolkit's dialog
// would end when hidden: the window is hidden as a plain top-level window.
void CUnInstallDlg::HideMain() { wxTopLevelWindow::Show(false); }

void CUnInstallDlg::ShowProgress() {
  progress_ = new CProgressDlg(this);
  progress_->ShowDrawn();
}

void CUnInstallDlg::SetProgress(const std::string &text) { progress_->SetText(text); }

void CUnInstallDlg::HideProgress() { progress_->Hide(); }

void CUnInstallDlg::MessageBox(const std::string &caption, const std::string &text) {
  wxMessageDialog box(this, wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK);
  box.ShowModal();
}
