#include "page_widgets.h"

#include <wx/colordlg.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include "page_exchange.h"

namespace zelm::controls {

namespace {

constexpr const char *kDefaultText = "Automatic";
constexpr const char *kCustomText = "More Colors...";

wxColour ToWx(uint32_t colour) { return wxColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }
uint32_t FromWx(const wxColour &c) { return Rgb(c.Red(), c.Green(), c.Blue()); }

}  // namespace

std::string IndexComboBox::Text() const { return IndexText(GetSelection()); }

void IndexComboBox::SetText(const std::string &text) {
    SetSelection(SelectionOfText(text, static_cast<int>(GetCount())));
}

ColourButton::ColourButton(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, Chosen chosen)
    : wxControl(parent, id, pos, size, wxBORDER_NONE),
      default_colour_(FromWx(wxSystemSettings::GetColour(wxSYS_COLOUR_APPWORKSPACE))),
      chosen_(std::move(chosen)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ColourButton::OnPaint, this);
    // Drawn by us, so not the toolkit's button, which paints over its owner.
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent &) { Open(); });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent &event) {
        if (event.GetKeyCode() == WXK_SPACE) Open();
        else event.Skip();
    });
}

void ColourButton::SetColour(uint32_t colour) {
    colour_ = colour;
    Refresh();
}

std::string ColourButton::Text() const { return ColourText(colour_); }

// A text that is no number leaves the colour as it is.
void ColourButton::SetText(const std::string &text) {
    if (auto colour = ColourOfText(text)) {
        default_colour_ = *colour;
        SetColour(*colour);
    }
}

void ColourButton::OnPaint(wxPaintEvent &) {
    wxPaintDC dc(this);
    wxRect rect = GetClientRect();
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    wxRendererNative::Get().DrawPushButton(this, dc, rect, popup_open_ ? int{wxCONTROL_PRESSED} : 0);
    int edge = wxSystemSettings::GetMetric(wxSYS_EDGE_X, this);
    if (edge <= 0) edge = 2;  // a toolkit without the metric
    rect.Deflate(edge + 2, edge + 2);
    // The drop arrow at the right, the swatch left of it.
    const int arrow_right = rect.GetRight() - edge / 2;
    const int middle = rect.GetTop() + rect.GetHeight() / 2;
    const wxPoint arrow[] = {{arrow_right - 4, middle - 1}, {arrow_right, middle - 1}, {arrow_right - 2, middle + 1}};
    const wxColour ink = IsEnabled() ? *wxBLACK : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    dc.SetPen(wxPen(ink));
    dc.SetBrush(wxBrush(ink));
    dc.DrawPolygon(3, arrow);
    rect.SetRight(arrow_right - 4 - edge / 2 - 2 * edge - 1);
    if (!IsEnabled()) return;
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(wxBrush(ToWx(colour_ == kAutomaticColour ? default_colour_ : colour_)));
    dc.DrawRectangle(rect);
}

void ColourButton::Open() {
    popup_open_ = true;
    Refresh();
    auto *popup = new ColourGridPopup(*this, colour_);
    popup->Popup(popup);  // the keys go to the grid while it is open
}

void ColourButton::EndChoice(bool ok, uint32_t colour) {
    popup_open_ = false;
    SetColour(colour);
    if (ok && chosen_) chosen_(*this, colour);
}

namespace {

GridMetrics PopupMetrics(wxWindow *window) {
    GridMetrics metrics;
    const int edge = wxSystemSettings::GetMetric(wxSYS_EDGE_X, window);
    if (edge > 0) metrics.margin = edge;
    wxClientDC dc(window);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxSize default_text = dc.GetTextExtent(kDefaultText);
    const wxSize custom_text = dc.GetTextExtent(kCustomText);
    metrics.default_text = {default_text.x, default_text.y};
    metrics.custom_text = {custom_text.x, custom_text.y};
    return metrics;
}

GridRect ScreenRect(const wxWindow &window) {
    const wxRect r = window.GetScreenRect();
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

}  // namespace

ColourGridPopup::ColourGridPopup(ColourButton &button, uint32_t colour)
    : wxPopupTransientWindow(&button, wxBORDER_RAISED),
      button_(button),
      layout_(PopupMetrics(&button), ScreenRect(button),
              wxDisplay(static_cast<unsigned>(std::max(wxDisplay::GetFromWindow(&button), 0))).GetGeometry().GetRight() + 1,
              wxDisplay(static_cast<unsigned>(std::max(wxDisplay::GetFromWindow(&button), 0))).GetGeometry().GetBottom() + 1),
      initial_colour_(colour),
      colour_(colour),
      chosen_(ChosenIndex(colour, true, true)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCanFocus(true);  // a popup takes no keys unless it may hold the focus
    const GridRect &w = layout_.window();
    SetPosition({w.left, w.top});
    SetClientSize(w.width(), w.height());
    Bind(wxEVT_PAINT, &ColourGridPopup::OnPaint, this);
    Bind(wxEVT_MOTION, &ColourGridPopup::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ColourGridPopup::OnLeftUp, this);
    Bind(wxEVT_KEY_DOWN, &ColourGridPopup::OnKey, this);
}

void ColourGridPopup::OnPaint(wxPaintEvent &) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    auto frame = [&](const GridRect &r, int index) {
        if (index != current_ && index != chosen_) return;
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(index == current_ ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT) : shadow));
        dc.DrawRectangle(r.left, r.top, r.width(), r.height());
    };
    auto box = [&](const GridRect &r, int index, const char *caption) {
        frame(r, index);
        dc.DrawLabel(caption, wxRect(r.left, r.top, r.width(), r.height()), wxALIGN_CENTRE);
    };
    box(layout_.default_box(), kDefaultBox, kDefaultText);
    box(layout_.custom_box(), kCustomBox, kCustomText);
    const int inset = 3;
    for (int i = 0; i < kColourCount; ++i) {
        const GridRect r = layout_.CellRect(i);
        frame(r, i);
        dc.SetPen(wxPen(shadow));
        dc.SetBrush(wxBrush(ToWx(kColourTable[i].colour)));
        dc.DrawRectangle(r.left + inset, r.top + inset, r.width() - 2 * inset, r.height() - 2 * inset);
    }
}

void ColourGridPopup::Select(int index) {
    if (index == current_) return;
    current_ = index;
    if (index == kDefaultBox) colour_ = kAutomaticColour;
    else if (index >= 0) colour_ = kColourTable[index].colour;
    Refresh();
}

void ColourGridPopup::OnMotion(wxMouseEvent &event) {
    if (auto index = layout_.HitTest(event.GetX(), event.GetY())) Select(*index);
}

void ColourGridPopup::OnLeftUp(wxMouseEvent &event) { End(GetClientRect().Contains(event.GetPosition())); }

void ColourGridPopup::OnKey(wxKeyEvent &event) {
    switch (event.GetKeyCode()) {
    case WXK_DOWN: Select(NextIndex(current_, GridKey::Down, true, true)); break;
    case WXK_UP: Select(NextIndex(current_, GridKey::Up, true, true)); break;
    case WXK_RIGHT: Select(NextIndex(current_, GridKey::Right, true, true)); break;
    case WXK_LEFT: Select(NextIndex(current_, GridKey::Left, true, true)); break;
    case WXK_RETURN:
    case WXK_SPACE: End(true); break;
    case WXK_ESCAPE: End(false); break;
    default: event.Skip();
    }
}

void ColourGridPopup::OnDismiss() { End(false); }

void ColourGridPopup::End(bool ok) {
    if (ended_) return;
    ended_ = true;
    if (ok && current_ == kCustomBox) {
        wxColourData data;
        data.SetChooseFull(true);
        data.SetColour(ToWx(initial_colour_));
        wxColourDialog dialog(button_.GetParent(), &data);
        ok = dialog.ShowModal() == wxID_OK;
        if (ok) colour_ = FromWx(dialog.GetColourData().GetColour());
    }
    if (!ok || current_ == kNoCell) colour_ = initial_colour_;
    button_.EndChoice(ok && current_ != kNoCell, colour_);
    if (IsShown()) Dismiss();
    Destroy();
}

}  // namespace zelm::controls
