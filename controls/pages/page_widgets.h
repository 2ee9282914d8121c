#pragma once

#include <wx/control.h>
#include <wx/odcombo.h>
#include <wx/popupwin.h>

#include <cstdint>
#include <functional>
#include <string>

#include "colour_grid.h"

namespace zelm::controls {

// A drop list whose text is the index of its selection, "-1" for none, so
// that an enumerated property travels as a page's ordinary text. Drawn by
// the class library rather than the toolkit, whose drop list is taller than
// a page's one-line box and would cross the frames and boxes around it.
class IndexComboBox : public wxOwnerDrawnComboBox {
public:
    IndexComboBox(wxWindow *parent, wxWindowID id, const wxPoint &pos = wxDefaultPosition,
                  const wxSize &size = wxDefaultSize);
    std::string Text() const;
    void SetText(const std::string &text);
};

// A button showing a colour swatch and a drop arrow; a click opens the
// colour grid. Its text is the colour as signed decimal.
class ColourButton : public wxControl {
public:
    // Called with the chosen colour when a choice ends with OK.
    using Chosen = std::function<void(ColourButton &, uint32_t)>;
    ColourButton(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size, Chosen chosen);

    uint32_t colour() const { return colour_; }
    void SetColour(uint32_t colour);
    std::string Text() const;
    void SetText(const std::string &text);
    bool popup_open() const { return popup_open_; }
    // Ends a choice of the popup this button opened.
    void EndChoice(bool ok, uint32_t colour);

private:
    void OnPaint(wxPaintEvent &event);
    void Open();

    bool armed_ = false;    // the left button went down on it and is not up yet
    bool pressed_ = false;  // armed, with the pointer on it
    uint32_t colour_ = kAutomaticColour;
    uint32_t default_colour_;
    bool popup_open_ = false;
    bool had_focus_ = false;  // when its popup opened
    Chosen chosen_;
};

// The popup of 40 colours with its "Automatic" and "More Colors..." boxes.
class ColourGridPopup : public wxPopupTransientWindow {
public:
    ColourGridPopup(ColourButton &button, uint32_t colour);

    int current() const { return current_; }
    int chosen() const { return chosen_; }  // the cell of the colour it opened with
    const GridLayout &layout() const { return layout_; }

private:
    void OnPaint(wxPaintEvent &event);
    void PaintEdge(wxDC &dc, const GridRect &r, int index) const;
    void PaintCell(wxDC &dc, int index) const;
    void PaintTextBox(wxDC &dc, int index) const;
    void OnMotion(wxMouseEvent &event);
    void OnLeftUp(wxMouseEvent &event);
    void OnKey(wxKeyEvent &event);
    void OnDismiss() override;
    void Select(int index);
    void End(bool ok);

    ColourButton &button_;
    GridLayout layout_;
    uint32_t initial_colour_;
    uint32_t colour_;
    int chosen_;
    int current_ = kNoCell;
    bool ended_ = false;
};

}  // namespace zelm::controls
