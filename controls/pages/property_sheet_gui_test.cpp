// The property sheets in real windows under their own X server, driven by
// real key and mouse events: a value typed, Apply clicked, the control
// written and asked to redraw. Keeps a screenshot of each sheet.
#include "property_sheet.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "buttonled_ctrl.h"
#include "gui_test_support.h"
#include "led_ctrl.h"
#include "slider_ctrl.h"

namespace {

using namespace zelm::controls;

struct CountingSite : ControlSite {
    int repaints = 0;
    void Invalidate() override { ++repaints; }
};

void ClickOn(wxWindow *window) {
    wxUIActionSimulator input;
    input.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(5, 5));
    PumpPending();
    input.MouseClick();
}

wxBitmap Grab(wxWindow *window) {
    wxClientDC screen(window);
    const wxSize size = window->GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    memory.SelectObject(wxNullBitmap);
    return bitmap;
}

// Whether the window shows a selected text's highlight inside its frame.
bool ShowsSelection(wxWindow *window) {
    const wxImage image = Grab(window).ConvertToImage();
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const int inset = 4;  // past the focus frame, drawn in the same colour
    for (int y = inset; y < image.GetHeight() - inset; ++y)
        for (int x = inset; x < image.GetWidth() - inset; ++x)
            if (wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) == highlight) return true;
    return false;
}

void Screenshot(wxWindow *window, const std::string &path) {
    ASSERT_TRUE(Grab(window).SaveFile(path, wxBITMAP_TYPE_PNG));
}

void TypeAndApply(Control &control, int item, const char *text, const std::string &screenshot) {
    CountingSite site;
    control.SetSite(&site);
    int applied = 0;
    auto *sheet = new PropertySheet(nullptr, control, [&] {
        ++applied;
        control.InvalidateControl();
    });
    sheet->Show();
    ASSERT_TRUE(PumpUntil([&] { return sheet->IsShownOnScreen(); }));
    auto *edit = dynamic_cast<wxTextCtrl *>(sheet->FindWindow(item));
    ASSERT_NE(edit, nullptr);
    // No window manager gives the sheet the keyboard: the test does.
    sheet->Raise();
    edit->SetFocus();
    ClickOn(edit);
    ASSERT_TRUE(PumpUntil([&] { return edit->HasFocus(); }));
    edit->SelectAll();
    wxUIActionSimulator().Text(text);
    ASSERT_TRUE(PumpUntil([&] { return edit->GetValue() == text; }));
    // The toolkit draws the typed text, which replaced the selected one, on
    // its own frame clock: the picture waits for it, the test does not.
    PumpUntil([&] { return !ShowsSelection(edit); }, std::chrono::seconds(2));
    Screenshot(sheet, screenshot);
    ClickOn(sheet->FindWindow(wxID_APPLY));
    ASSERT_TRUE(PumpUntil([&] { return applied == 1; }));
    EXPECT_GE(site.repaints, 1);
    sheet->Destroy();
    PumpPending();
    control.SetSite(nullptr);
}

TEST(PropertySheet, TheLedSheetAppliesATypedThreshold) {
    CZELMDigitalLEDCtrl led;
    TypeAndApply(led, 206, "7", SCREENSHOT_DIR "/led-sheet.png");
    EXPECT_EQ(led.GetProperty(*led.DispIdOf("LEDThreshold"))->ToLong(), 7);
}

TEST(PropertySheet, TheButtonLedSheetAppliesATypedLabel) {
    CZELMButtonLEDCtrl button;
    TypeAndApply(button, 203, "Go", SCREENSHOT_DIR "/buttonled-sheet.png");
    EXPECT_EQ(button.GetProperty(*button.DispIdOf("Label"))->ToString(), "Go");
}

TEST(PropertySheet, TheSliderSheetShowsItsPagesInOrderAndAppliesTypedTicks) {
    CZELMSliderCtrl slider;
    {
        PropertySheet sheet(nullptr, slider, [] {});
        wxNotebook *book = nullptr;
        for (wxWindow *child : sheet.GetChildren())
            if (auto *found = dynamic_cast<wxNotebook *>(child)) book = found;
        ASSERT_NE(book, nullptr);
        ASSERT_EQ(book->GetPageCount(), 3u);
        EXPECT_EQ(book->GetPageText(0), "Settings");
        EXPECT_EQ(book->GetPageText(1), "Colors");
        EXPECT_EQ(book->GetPageText(2), "Data Mapping");
    }
    TypeAndApply(slider, 210, "7", SCREENSHOT_DIR "/slider-sheet.png");
    EXPECT_EQ(slider.GetProperty(*slider.DispIdOf("NumMajorTicks"))->ToLong(), 7);
}

}  // namespace
