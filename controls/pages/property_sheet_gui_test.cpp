// The property sheets in real windows under their own X server, driven by
// real key and mouse events: a value typed, Apply clicked, the control
// written and asked to redraw. Keeps a screenshot of each sheet.
#include "property_sheet.h"

#include <gtest/gtest.h>
#include <cmath>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "buttonled_ctrl.h"
#include "gauge_ctrl.h"
#include "gui_test_support.h"
#include "led_ctrl.h"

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

void Screenshot(wxWindow *window, const std::string &path) {
    wxClientDC screen(window);
    const wxSize size = window->GetClientSize();
    wxBitmap bitmap(size);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    memory.SelectObject(wxNullBitmap);
    ASSERT_TRUE(bitmap.SaveFile(path, wxBITMAP_TYPE_PNG));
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
    // The typed text is painted before the picture is taken.
    sheet->Update();
    PumpPending();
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

TEST(PropertySheet, TheGaugeSheetAppliesATypedStartAngleAndTheFaceMoves) {
    CZELMAnalogGaugeCtrl gauge;
    TypeAndApply(gauge, 202, "230", SCREENSHOT_DIR "/gauge-sheet.png");
    EXPECT_EQ(gauge.GetProperty(*gauge.DispIdOf("StartAngle"))->ToLong(), 230);
    // Redrawn, the face starts at 230 degrees: at 210 the background shows.
    Canvas image(260, 260);
    gauge.OnDraw(image, {0, 0, 260, 260});
    const double radians = 210 * 3.1415927 / 180;
    const int x = static_cast<int>(130 + std::cos(radians) * 60), y = static_cast<int>(130 + std::sin(radians) * 60);
    EXPECT_EQ(image.Pixel(x, y), SysColour(SystemColour::ButtonFace));
}

}  // namespace
