// The page widgets in real windows under their own X server, driven by real
// mouse and key events: the combo box's text, and the colour popup's choices,
// cancels and place on the screen.
#include "page_widgets.h"

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include <optional>

#include "gui_test_support.h"

namespace {

using namespace zelm::controls;

constexpr uint32_t kRed = Rgb(255, 0, 0);

// A frame holding one colour button, at a place on the screen.
struct ButtonFixture {
    wxFrame *frame;
    ColourButton *button;
    std::optional<uint32_t> chosen;  // what the button reported as chosen

    explicit ButtonFixture(const wxPoint &where) {
        frame = new wxFrame(nullptr, wxID_ANY, "colour button", where, wxSize(200, 60));
        auto *panel = new wxPanel(frame);
        button = new ColourButton(panel, 213, {10, 10}, {90, 28},
                                  [this](ColourButton &, uint32_t colour) { chosen = colour; });
        frame->Show();
        EXPECT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }));
        frame->Raise();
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

}  // namespace
