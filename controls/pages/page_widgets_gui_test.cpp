// The page widgets in real windows under their own X server, driven by real
// mouse and key events: the combo box's text, and the colour popup's choices,
// cancels and place on the screen.
#include "page_widgets.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/colordlg.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <optional>

#include "gui_test_support.h"

namespace {

using namespace zelm::controls;

constexpr uint32_t kRed = Rgb(255, 0, 0);
// The fixed system colours the widgets draw with.
constexpr uint32_t kFace = Rgb(212, 208, 200), kShadow = Rgb(128, 128, 128), kHighlight = Rgb(255, 255, 255),
                   kDarkShadow = Rgb(64, 64, 64), kBlack = Rgb(0, 0, 0);

// A window's pixels as the screen shows them.
struct Shown {
    explicit Shown(wxWindow *window) : image(GrabWindow(window).ConvertToImage()) {}
    uint32_t at(int x, int y) const { return Rgb(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)); }
    wxImage image;
};

// Waits until the window shows `colour` at (x, y); true when it does.
bool ShowsAt(wxWindow *window, int x, int y, uint32_t colour) {
    return PumpUntil([&] { return Shown(window).at(x, y) == colour; }, std::chrono::seconds(5));
}

int EdgeMetric() {
    const int edge = wxSystemSettings::GetMetric(wxSYS_EDGE_X);
    return edge > 0 ? edge : 2;
}

// A frame holding one colour button, at a place on the screen; or a dialog
// with a Cancel button, as a property sheet holds its colour buttons.
struct ButtonFixture {
    wxTopLevelWindow *frame;
    ColourButton *button;
    std::optional<uint32_t> chosen;  // what the button reported as chosen
    bool painted = false;

    explicit ButtonFixture(const wxPoint &where, bool in_dialog = false) {
        wxWindow *panel;
        if (in_dialog) {
            frame = new wxDialog(nullptr, wxID_ANY, "colour dialog", where, wxSize(200, 90));
            panel = frame;
            new wxButton(panel, wxID_CANCEL, "Cancel", {110, 10});
        } else {
            frame = new wxFrame(nullptr, wxID_ANY, "colour button", where, wxSize(200, 60));
            panel = new wxPanel(frame);
        }
        button = new ColourButton(panel, 213, {10, 10}, {90, 28},
                                  [this](ColourButton &, uint32_t colour) { chosen = colour; });
        // Painted, the button is on the screen and takes the pointer; shown
        // is not enough while the window manager is still placing the window.
        button->Bind(wxEVT_PAINT, [this](wxPaintEvent &event) {
            painted = true;
            event.Skip();
        });
        frame->Show();
        EXPECT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        frame->Raise();
        EXPECT_TRUE(PumpUntil([&] { return painted; }));
    }
    ~ButtonFixture() {
        frame->Destroy();
        PumpPending();
    }

    ColourGridPopup *Popup() const {
        for (wxWindow *child : button->GetChildren())
            if (auto *popup = dynamic_cast<ColourGridPopup *>(child); popup && popup->IsShown()) return popup;
        return nullptr;
    }
    // Opens the popup with a real click on the button.
    ColourGridPopup *Open() {
        wxUIActionSimulator input;
        input.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(8, 8));
        PumpPending();
        input.MouseClick();
        EXPECT_TRUE(PumpUntil([&] { return Popup() && Popup()->IsShownOnScreen() && button->popup_open(); }));
        return Popup();
    }
    // Moves the pointer to the middle of a box of the popup, in its own coordinates.
    static void Point(ColourGridPopup *popup, const GridRect &box) {
        wxUIActionSimulator().MouseMove(popup->ClientToScreen({(box.left + box.right) / 2, (box.top + box.bottom) / 2}));
    }
    bool Closed() const { return !Popup() && !button->popup_open(); }
};

TEST(IndexComboBox, AnswersMinusOneWithoutASelection) {
    auto *frame = new wxFrame(nullptr, wxID_ANY, "combo");
    auto *combo = new IndexComboBox(frame, 201);
    combo->Append("Round");
    combo->Append("Square");
    frame->Show();
    EXPECT_EQ(combo->Text(), "-1");
    combo->SetText("1");
    EXPECT_EQ(combo->Text(), "1");
    combo->SetText("2");  // no such item
    EXPECT_EQ(combo->Text(), "-1");
    combo->SetText("0");
    combo->SetText("square");
    EXPECT_EQ(combo->Text(), "-1");
    frame->Destroy();
    PumpPending();
}

TEST(ColourPopup, ChoosingAutomaticReadsBackAsMinusSixteenMillion) {
    ButtonFixture fixture({100, 100});
    fixture.button->SetText(std::to_string(static_cast<int32_t>(kRed)));
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->chosen(), 16);  // "Red"
    ButtonFixture::Point(popup, popup->layout().default_box());
    ASSERT_TRUE(PumpUntil([&] { return popup->current() == kDefaultBox; }));
    wxUIActionSimulator().MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
    EXPECT_EQ(fixture.chosen, kAutomaticColour);
    EXPECT_EQ(fixture.button->Text(), "-16777216");
}

// The grid takes the keys while it is open, although the button keeps the
// window's focus.
TEST(ColourPopup, ArrowKeysAndEnterChooseAColour) {
    ButtonFixture fixture({100, 100});
    fixture.button->SetText("0");  // "Black", cell 0
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    wxUIActionSimulator input;
    input.Char(WXK_RIGHT);  // from no current cell: the first
    input.Char(WXK_DOWN);
    input.Char(WXK_RIGHT);
    ASSERT_TRUE(PumpUntil([&] { return popup->current() == 9; }));  // "Orange"
    input.Char(WXK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
    EXPECT_EQ(fixture.chosen, Rgb(255, 104, 32));
    EXPECT_EQ(fixture.button->colour(), Rgb(255, 104, 32));
}

TEST(ColourPopup, AColourOutsideTheTableOpensOnMoreColors) {
    ButtonFixture fixture({100, 100});
    fixture.button->SetText(std::to_string(Rgb(1, 2, 3)));
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->chosen(), kCustomBox);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
}

// A colour passed over in the grid, then the choice ended without OK: the
// button keeps the colour it opened with and reports no choice.
TEST(ColourPopup, EscapeAndAClickOutsideKeepTheFirstColour) {
    enum class End { Escape, ClickOutside };
    for (End end : {End::Escape, End::ClickOutside}) {
        ButtonFixture fixture({100, 100});
        fixture.button->SetText(std::to_string(kRed));
        ColourGridPopup *popup = fixture.Open();
        ASSERT_NE(popup, nullptr);
        ButtonFixture::Point(popup, popup->layout().CellRect(13));  // "Blue"
        ASSERT_TRUE(PumpUntil([&] { return popup->current() == 13; }));
        wxUIActionSimulator input;
        if (end == End::Escape) {
            input.Char(WXK_ESCAPE);
        } else {
            input.MouseMove(popup->GetScreenRect().GetBottomRight() + wxPoint(150, 100));
            PumpPending();
            input.MouseClick();
        }
        ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); })) << static_cast<int>(end);
        EXPECT_EQ(fixture.button->colour(), kRed) << static_cast<int>(end);
        EXPECT_EQ(fixture.chosen, std::nullopt) << static_cast<int>(end);
    }
}

// In a dialog, Escape belongs to the popup: the dialog stays open.
TEST(ColourPopup, EscapeInADialogEndsOnlyThePopup) {
    ButtonFixture fixture({100, 100}, true);
    fixture.button->SetText(std::to_string(kRed));
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    ButtonFixture::Point(popup, popup->layout().CellRect(13));  // "Blue"
    ASSERT_TRUE(PumpUntil([&] { return popup->current() == 13; }));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed() || !fixture.frame->IsShown(); }));
    ASSERT_TRUE(fixture.frame->IsShown()) << "Escape closed the dialog";
    EXPECT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
    EXPECT_EQ(fixture.button->colour(), kRed);
    EXPECT_EQ(fixture.chosen, std::nullopt);
}

// A press on the button dragged off it and released elsewhere opens
// nothing; a later click on the window shows the release was handled.
TEST(ColourButton, AReleaseOffTheButtonOpensNoPopup) {
    ButtonFixture fixture({100, 100});
    int clicks_after = 0;
    wxWindow *panel = fixture.button->GetParent();
    panel->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent &event) {
        ++clicks_after;
        event.Skip();
    });
    wxUIActionSimulator input;
    input.MouseMove(fixture.button->GetScreenRect().GetPosition() + wxPoint(8, 8));
    PumpPending();
    input.MouseDown();
    ASSERT_TRUE(PumpUntil([&] { return fixture.button->HasFocus(); }));
    const wxPoint outside = panel->GetScreenRect().GetPosition() + wxPoint(150, 20);
    input.MouseMove(outside);
    PumpPending();
    input.MouseUp();
    PumpPending();
    input.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return clicks_after == 1 || fixture.Popup(); }));
    EXPECT_EQ(clicks_after, 1);
    EXPECT_EQ(fixture.Popup(), nullptr);
    EXPECT_FALSE(fixture.button->popup_open());

    // Pressed and released on it, it opens.
    ASSERT_NE(fixture.Open(), nullptr);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
}

TEST(ColourPopup, OpensAboveItsButtonNearTheBottomOfTheScreen) {
    const wxRect screen = wxDisplay(0u).GetGeometry();
    ButtonFixture fixture({100, screen.GetBottom() - 80});
    ASSERT_TRUE(PumpUntil([&] { return fixture.button->GetScreenRect().GetBottom() > screen.GetBottom() - 100; }));
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    const wxRect button = fixture.button->GetScreenRect(), placed = popup->GetScreenRect();
    // Below the button it would not fit.
    ASSERT_GT(button.GetBottom() + 1 + placed.height, screen.GetBottom() + 1);
    EXPECT_EQ(placed.GetBottom() + 1, button.GetTop());
    EXPECT_EQ(placed.x, button.x);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
}

// The button's parts where its drawing puts them, for a button 90 x 28:
// inside the 2-pixel frame, moved by (1, 1) while pressed, in by the edge
// width; the arrow at the right, the etched separator left of it, the
// framed swatch left of that.
struct ButtonParts {
    int swatch_left, swatch_right, separator, arrow_x, middle;
    explicit ButtonParts(bool pressed) {
        const int e = EdgeMetric(), shift = pressed ? 1 : 0;
        const int left = 2 + shift + e, right = 88 + shift - e, top = 2 + shift + e, bottom = 26 + shift - e;
        const int arrow_right = right - e / 2, arrow_left = arrow_right - 4;
        separator = arrow_left - e / 2;  // its shadow is at separator - 2, its highlight at separator - 1
        swatch_left = left;
        swatch_right = separator - 2 * e - 1;
        arrow_x = (arrow_left + arrow_right) / 2;
        middle = (top + bottom) / 2;
    }
};

TEST(ColourButton, DrawsSwatchSeparatorAndArrowMovedWhilePressedAndNoSwatchDisabled) {
    ButtonFixture fixture({100, 100});
    ColourButton *button = fixture.button;
    button->SetText(std::to_string(kRed));
    const ButtonParts up(false);
    ASSERT_TRUE(ShowsAt(button, up.swatch_left + 1, up.middle, kRed));
    {
        const Shown shown(button);
        EXPECT_EQ(shown.at(up.swatch_left, up.middle), kBlack) << "the swatch's frame";
        EXPECT_EQ(shown.at(up.swatch_right - 1, up.middle), kBlack);
        EXPECT_EQ(shown.at(up.swatch_right - 2, up.middle), kRed);
        EXPECT_EQ(shown.at(up.separator - 2, up.middle), kShadow) << "the etched separator";
        EXPECT_EQ(shown.at(up.separator - 1, up.middle), kHighlight);
        EXPECT_EQ(shown.at(up.arrow_x, up.middle - 1), kBlack) << "the arrow";
    }

    // Open, the button shows pressed: everything one pixel down and right.
    ASSERT_NE(fixture.Open(), nullptr);
    const ButtonParts down(true);
    EXPECT_TRUE(ShowsAt(button, down.swatch_left, down.middle, kBlack));
    {
        const Shown shown(button);
        EXPECT_EQ(shown.at(down.swatch_left + 1, down.middle + 1), kRed);
        EXPECT_NE(shown.at(up.swatch_left, up.middle), kBlack) << "the frame has moved";
        EXPECT_EQ(shown.at(down.separator - 2, down.middle), kShadow);
        EXPECT_EQ(shown.at(down.separator - 1, down.middle), kHighlight);
    }
    wxUIActionSimulator().Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));

    // Focused, a dotted frame on the inside rectangle, inside the 2-pixel
    // push-button frame and outside the swatch: every other pixel of its
    // edge is black.
    const auto dots_on_inside_frame = [&] {
        const Shown shown(button);
        int dots = 0;
        for (int x = 3; x < 85; ++x) dots += shown.at(x, 2) == kBlack;
        for (int y = 3; y < 24; ++y) dots += shown.at(2, y) == kBlack;
        return dots;
    };
    // The click that opened the popup left the focus on the button, and it
    // shows once the popup has closed.
    EXPECT_TRUE(PumpUntil([&] { return dots_on_inside_frame() >= 40; })) << dots_on_inside_frame();
    button->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return button->HasFocus(); }));
    EXPECT_TRUE(PumpUntil([&] { return dots_on_inside_frame() >= 40; })) << dots_on_inside_frame();
    fixture.frame->SetFocus();

    // Disabled: a grey arrow, the separator, and no swatch.
    button->Disable();
    EXPECT_TRUE(ShowsAt(button, up.arrow_x, up.middle - 1, Rgb(128, 128, 128)));
    const Shown shown(button);
    EXPECT_NE(shown.at(up.swatch_left + 1, up.middle), kRed);
    EXPECT_NE(shown.at(up.swatch_left, up.middle), kBlack);
    EXPECT_EQ(shown.at(up.separator - 2, up.middle), kShadow);
}

// Opened on red, cell 16: the chosen cell sunk on a highlight, the others
// flat; pointed at, a cell rises on the face colour and names its colour.
TEST(ColourPopup, PaintsChosenAndCurrentCellsItsBoxesAndItsEdge) {
    ButtonFixture fixture({100, 100});
    fixture.button->SetText(std::to_string(kRed));
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    const GridLayout &layout = popup->layout();
    const int m = layout.margin();
    const GridRect red = layout.CellRect(16), blue = layout.CellRect(13);
    const int red_y = (red.top + red.bottom) / 2, blue_y = (blue.top + blue.bottom) / 2;
    ASSERT_TRUE(ShowsAt(popup, red.left + m + 2, red_y, kRed));
    {
        const Shown shown(popup);
        EXPECT_EQ(shown.at(red.left, red_y), kShadow) << "sunken: shadow at the top left";
        EXPECT_EQ(shown.at(red.right - 1, red_y), kHighlight) << "and highlight at the bottom right";
        EXPECT_EQ(shown.at(red.left + 1, red_y), kHighlight) << "on the highlight background";
        EXPECT_EQ(shown.at(red.left + m, red_y), kHighlight);
        EXPECT_EQ(shown.at(red.left + m + 1, red_y), kShadow) << "the swatch's outline, margin + 1 in";
        EXPECT_EQ(shown.at(red.right - m - 2, red_y), kShadow);
        EXPECT_EQ(shown.at(blue.left, blue_y), kFace) << "a cell neither chosen nor current";
        EXPECT_EQ(shown.at(blue.left + m, blue_y), kFace);
        EXPECT_EQ(shown.at(blue.left + m + 2, blue_y), Rgb(0, 0, 255));

        // "Automatic": a thin shadow line 2 x margin inside its inner rectangle.
        const GridRect automatic = layout.default_box();
        const int automatic_y = (automatic.top + automatic.bottom) / 2;
        EXPECT_EQ(shown.at(automatic.left + 1 + 2 * m, automatic_y), kShadow);
        EXPECT_EQ(shown.at(automatic.left + 2 * m, automatic_y), kFace);
        // "More Colors...": the two separator lines, 2 x margin in from each side.
        const GridRect more = layout.custom_box();
        const int more_x = (more.left + more.right) / 2;
        EXPECT_EQ(shown.at(more_x, more.top), kShadow);
        EXPECT_EQ(shown.at(more_x, more.top + 1), kHighlight);
        EXPECT_EQ(shown.at(more.left + 2 * m, more.top), kShadow);
        EXPECT_EQ(shown.at(more.left + 2 * m - 1, more.top), kFace);
        EXPECT_EQ(shown.at(more.right - 2 * m, more.top), kFace);

        // The raised edge around the popup.
        const int w = layout.window().width(), y = red_y;
        EXPECT_EQ(shown.at(1, y), kHighlight);
        EXPECT_EQ(shown.at(w - 1, y), kDarkShadow);
        EXPECT_EQ(shown.at(w - 2, y), kShadow);
    }

    ButtonFixture::Point(popup, red);
    ASSERT_TRUE(PumpUntil([&] { return popup->current() == 16; }));
    EXPECT_TRUE(ShowsAt(popup, red.left, red_y, kHighlight)) << "raised: highlight at the top left";
    EXPECT_EQ(Shown(popup).at(red.right - 1, red_y), kShadow);
    EXPECT_EQ(Shown(popup).at(red.left + 1, red_y), kFace);
    EXPECT_EQ(popup->GetToolTipText(), "Red");
    ButtonFixture::Point(popup, blue);
    ASSERT_TRUE(PumpUntil([&] { return popup->current() == 13; }));
    EXPECT_EQ(popup->GetToolTipText(), "Blue");
    EXPECT_TRUE(ShowsAt(popup, red.left, red_y, kShadow)) << "chosen again, no longer current";
    wxUIActionSimulator().Char(WXK_ESCAPE);
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
}

// Cancels the system colour dialog as soon as it is asked to show.
struct CancelledColourDialog : wxModalDialogHook {
    explicit CancelledColourDialog(const ButtonFixture &fixture) : fixture(fixture) { Register(); }
    ~CancelledColourDialog() override { Unregister(); }
    int Enter(wxDialog *dialog) override {
        if (!dynamic_cast<wxColourDialog *>(dialog)) return wxID_NONE;
        ++shown;
        popup_over_it = popup_over_it || fixture.Popup();
        return wxID_CANCEL;
    }
    void Exit(wxDialog *) override {}
    const ButtonFixture &fixture;
    int shown = 0;
    bool popup_over_it = false;  // the popup still showed as the dialog opened
};

TEST(ColourPopup, MoreColorsThenCancelKeepsTheFirstColour) {
    ButtonFixture fixture({100, 100});
    fixture.button->SetText(std::to_string(kRed));
    ColourGridPopup *popup = fixture.Open();
    ASSERT_NE(popup, nullptr);
    CancelledColourDialog dialog(fixture);
    ButtonFixture::Point(popup, popup->layout().custom_box());
    ASSERT_TRUE(PumpUntil([&] { return popup->current() == kCustomBox; }));
    wxUIActionSimulator().MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return fixture.Closed(); }));
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_FALSE(dialog.popup_over_it) << "the popup stays over the system colour dialog";
    EXPECT_EQ(fixture.chosen, std::nullopt);
    EXPECT_EQ(fixture.button->colour(), kRed);
}

}  // namespace
