#include "page_widgets.h"

#include <wx/bookctrl.h>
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

// The frame of a push button is this wide; its inside starts past it.
constexpr int kButtonFrame = 2;

wxColour ToWx(uint32_t colour) { return wxColour(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }
uint32_t FromWx(const wxColour &c) { return Rgb(c.Red(), c.Green(), c.Blue()); }
wxColour Sys(SystemColour which) { return ToWx(SysColour(which)); }

// The system's edge width; 2 where the toolkit has no such metric.
int EdgeWidth(const wxWindow *window) {
    const int edge = wxSystemSettings::GetMetric(wxSYS_EDGE_X, window);
    return edge > 0 ? edge : 2;
}

// Rectangles here are the drawing model's: right and bottom left out.
GridRect Shrunk(const GridRect &r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right - dx, r.bottom - dy}; }

void Fill(wxDC &dc, const GridRect &r, const wxColour &colour) {
    if (r.empty()) return;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour));
    dc.DrawRectangle(r.left, r.top, r.width(), r.height());
}

// A one-pixel frame on the rectangle's own edge pixels; the bottom and right
// sides are drawn last and take the corners they share with the others.
void Edge(wxDC &dc, const GridRect &r, const wxColour &top_left, const wxColour &bottom_right) {
    Fill(dc, {r.left, r.top, r.right, r.top + 1}, top_left);
    Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, top_left);
    Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
    Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, bottom_right);
}

// A dotted frame on every other pixel of the rectangle's edge. The
// toolkit's own focus frame is drawn inside the rectangle by a theme's
// offset, where the swatch covers it.
void DrawFocusRect(wxDC &dc, const GridRect &r) {
    if (r.empty()) return;
    const wxColour dot = *wxBLACK;
    for (int x = r.left; x < r.right; x += 2) {
        Fill(dc, {x, r.top, x + 1, r.top + 1}, dot);
        Fill(dc, {x, r.bottom - 1, x + 1, r.bottom}, dot);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        Fill(dc, {r.left, y, r.left + 1, y + 1}, dot);
        Fill(dc, {r.right - 1, y, r.right, y + 1}, dot);
    }
}

}  // namespace

IndexComboBox::IndexComboBox(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
    : wxOwnerDrawnComboBox(parent, id, "", pos, size, 0, nullptr, wxCB_READONLY) {
    // Ctrl+PageDown and Ctrl+PageUp turn the pages of the book the list is
    // on, as from every other widget, instead of moving its selection.
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent &event) {
        const int key = event.GetKeyCode();
        if (event.GetModifiers() == wxMOD_CONTROL && (key == WXK_PAGEDOWN || key == WXK_PAGEUP))
            for (wxWindow *window = GetParent(); window; window = window->GetParent())
                if (auto *book = dynamic_cast<wxBookCtrlBase *>(window))
                    return book->AdvanceSelection(key == WXK_PAGEDOWN);
        event.Skip();
    });
}

std::string IndexComboBox::Text() const { return IndexText(GetSelection()); }

void IndexComboBox::SetText(const std::string &text) {
    SetSelection(SelectionOfText(text, static_cast<int>(GetCount())));
}

ColourButton::ColourButton(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, Chosen chosen)
    : wxControl(parent, id, pos, size, wxBORDER_NONE),
      default_colour_(SysColour(SystemColour::AppWorkspace)),
      chosen_(std::move(chosen)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ColourButton::OnPaint, this);
    // Drawn by us, so not the toolkit's button, which paints over its owner.
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent &event) {
        armed_ = pressed_ = true;
        SetFocus();
        Refresh();
        event.Skip();
    });
    // Like a push button, it acts on a press and a release both on it: a
    // press dragged off and released elsewhere opens nothing.
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent &event) {
        const bool on_button = armed_ && GetClientRect().Contains(event.GetPosition());
        armed_ = pressed_ = false;
        if (on_button) Open();
        else Refresh();
    });
    // A press dragged off the button no longer shows it pushed, and shows it
    // again when dragged back.
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent &event) {
        if (pressed_) {
            pressed_ = false;
            Refresh();
        }
        event.Skip();
    });
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent &event) {
        if (armed_ && event.LeftIsDown()) {
            pressed_ = true;
            Refresh();
        }
        event.Skip();
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &event) {
        Refresh();
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent &event) {
        Refresh();
        event.Skip();
    });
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
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    const bool enabled = IsEnabled();
    // While the popup is open the button shows pressed and focused.
    const bool selected = popup_open_ || pressed_, focused = popup_open_ || HasFocus();
    const wxSize size = GetClientSize();
    int state = 0;
    if (selected) state |= wxCONTROL_PRESSED;
    if (!enabled) state |= wxCONTROL_DISABLED;
    wxRendererNative::Get().DrawPushButton(this, dc, wxRect(size), state);
    GridRect r = Shrunk({0, 0, size.x, size.y}, kButtonFrame, kButtonFrame);
    if (selected) r = {r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    if (focused) DrawFocusRect(dc, {r.left, r.top, r.right - 1, r.bottom});
    const int edge = EdgeWidth(this);
    r = Shrunk(r, edge, edge);

    const int arrow_right = r.right - edge / 2, arrow_left = arrow_right - 4, middle = (r.top + r.bottom) / 2;
    const wxColour ink = enabled ? *wxBLACK : Sys(SystemColour::GrayText);
    dc.SetPen(wxPen(ink));
    dc.SetBrush(wxBrush(ink));
    const wxPoint arrow[] = {{arrow_left, middle - 1}, {arrow_right, middle - 1}, {(arrow_left + arrow_right) / 2, middle + 1}};
    dc.DrawPolygon(3, arrow, 0, 0, wxWINDING_RULE);

    // The etched separator left of the arrow: shadow, then highlight.
    r.right = arrow_left - edge / 2;
    Fill(dc, {r.right - 2, r.top, r.right - 1, r.bottom}, Sys(SystemColour::ButtonShadow));
    Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, Sys(SystemColour::ButtonHighlight));
    r.right -= 2 * edge + 1;
    if (!enabled) return;
    Fill(dc, r, ToWx(colour_ == kAutomaticColour ? default_colour_ : colour_));
    Edge(dc, r, *wxBLACK, *wxBLACK);
}

void ColourButton::Open() {
    had_focus_ = HasFocus();
    popup_open_ = true;
    Refresh();
    auto *popup = new ColourGridPopup(*this, colour_);
    popup->Popup(popup);  // the keys go to the grid while it is open
}

void ColourButton::EndChoice(bool ok, uint32_t colour) {
    popup_open_ = false;
    // The keys come back to the button, but the toolkit tells it nothing of
    // that: taken again, its focus shows, and stays until it goes elsewhere.
    if (had_focus_) SetFocus();
    SetColour(colour);
    if (ok && chosen_) chosen_(*this, colour);
}

namespace {

GridMetrics PopupMetrics(wxWindow *window) {
    GridMetrics metrics;
    metrics.margin = EdgeWidth(window);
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
    : wxPopupTransientWindow(&button, wxBORDER_NONE),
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
    // Escape ends the choice here: the dialog around the button would take
    // it first and close itself with its unapplied edits.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &event) {
        if (event.GetKeyCode() == WXK_ESCAPE) End(false);
        else event.Skip();
    });
}

void ColourGridPopup::OnPaint(wxPaintEvent &) {
    wxPaintDC dc(this);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    Fill(dc, {0, 0, layout_.window().width(), layout_.window().height()}, Sys(SystemColour::ButtonFace));
    if (layout_.has_default()) PaintTextBox(dc, kDefaultBox);
    for (int i = 0; i < kColourCount; ++i) PaintCell(dc, i);
    if (layout_.has_custom()) PaintTextBox(dc, kCustomBox);
    // A raised edge around the whole popup: the outer ring, then the inner.
    const GridRect all{0, 0, layout_.window().width(), layout_.window().height()};
    Edge(dc, all, Sys(SystemColour::Light3d), Sys(SystemColour::DarkShadow3d));
    Edge(dc, Shrunk(all, 1, 1), Sys(SystemColour::ButtonHighlight), Sys(SystemColour::ButtonShadow));
}

// The current cell stands out raised, else the chosen one sunk.
void ColourGridPopup::PaintEdge(wxDC &dc, const GridRect &r, int index) const {
    if (index == current_) Edge(dc, r, Sys(SystemColour::ButtonHighlight), Sys(SystemColour::ButtonShadow));
    else if (index == chosen_) Edge(dc, r, Sys(SystemColour::ButtonShadow), Sys(SystemColour::ButtonHighlight));
}

void ColourGridPopup::PaintCell(wxDC &dc, int index) const {
    const GridRect r = layout_.CellRect(index);
    const bool chosen_only = index == chosen_ && index != current_;
    Fill(dc, r, Sys(chosen_only ? SystemColour::ButtonHighlight : SystemColour::ButtonFace));
    PaintEdge(dc, r, index);
    const int inset = layout_.margin() + 1;
    const GridRect swatch = Shrunk(r, inset, inset);
    Fill(dc, swatch, ToWx(kColourTable[index].colour));
    Edge(dc, swatch, Sys(SystemColour::ButtonShadow), Sys(SystemColour::ButtonShadow));
}

void ColourGridPopup::PaintTextBox(wxDC &dc, int index) const {
    const bool custom = index == kCustomBox;
    const int m = layout_.margin();
    GridRect box = custom ? layout_.custom_box() : layout_.default_box();
    const int line_y = box.top;
    if (custom) box.top += 2 * m;
    Fill(dc, box, Sys(SystemColour::ButtonFace));
    if (custom) {
        // Two lines apart the grid from "More Colors...", in from both sides.
        Fill(dc, {box.left + 2 * m, line_y, box.right - 2 * m, line_y + 1}, Sys(SystemColour::ButtonShadow));
        Fill(dc, {box.left + 2 * m, line_y + 1, box.right - 2 * m, line_y + 2}, Sys(SystemColour::ButtonHighlight));
    }
    const GridRect r = Shrunk(box, 1, 1);
    const bool chosen_only = index == chosen_ && index != current_;
    Fill(dc, r, Sys(chosen_only ? SystemColour::Light3d : SystemColour::ButtonFace));
    if (!custom) {
        const GridRect line = Shrunk(r, 2 * m, 2 * m);
        Edge(dc, line, Sys(SystemColour::ButtonShadow), Sys(SystemColour::ButtonShadow));
    }
    PaintEdge(dc, r, index);
    dc.SetTextForeground(*wxBLACK);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawLabel(custom ? kCustomText : kDefaultText, wxRect(r.left, r.top, r.width(), r.height()), wxALIGN_CENTRE);
}

void ColourGridPopup::Select(int index) {
    if (index == current_) return;
    current_ = index;
    // Each colour cell names its colour; the two boxes speak for themselves.
    if (index >= 0) SetToolTip(wxString::FromUTF8(kColourTable[index].name));
    else UnsetToolTip();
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
    default: event.Skip();
    }
}

void ColourGridPopup::OnDismiss() { End(false); }

void ColourGridPopup::End(bool ok) {
    if (ended_) return;
    ended_ = true;
    // The popup holds the pointer and stands over every window: it goes
    // before the system colour dialog opens.
    if (IsShown()) Dismiss();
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
    Destroy();
}

}  // namespace zelm::controls
