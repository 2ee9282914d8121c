// The property sheets in real windows under their own X server, driven by
// real key and mouse events: a value typed, Apply clicked, the control
// written and asked to redraw. Keeps a screenshot of each sheet.
#include "property_sheet.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "bargraph_ctrl.h"
#include "buttonled_ctrl.h"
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

TEST(PropertySheet, TheBarGraphSheetAppliesAnUntickedBorderAndATypedDimFactor) {
    CZELMDigitalBarGraphCtrl bars;
    CountingSite site;
    bars.SetSite(&site);
    int applied = 0;
    auto *sheet = new PropertySheet(nullptr, bars, [&] {
        ++applied;
        bars.InvalidateControl();
    });
    sheet->Show();
    ASSERT_TRUE(PumpUntil([&] { return sheet->IsShownOnScreen(); }));
    sheet->Raise();
    // The Appearance page comes first.
    auto *border = dynamic_cast<wxCheckBox *>(sheet->FindWindow(201));
    auto *style = dynamic_cast<wxChoice *>(sheet->FindWindow(203));
    auto *dim = dynamic_cast<wxTextCtrl *>(sheet->FindWindow(213));
    ASSERT_TRUE(border && style && dim);
    ASSERT_TRUE(border->GetValue() && style->IsEnabled());
    ClickOn(border);
    ASSERT_TRUE(PumpUntil([&] { return !border->GetValue(); }));
    EXPECT_TRUE(PumpUntil([&] { return !style->IsEnabled(); })) << "the border style greys with its check box";

    dim->SetFocus();
    ClickOn(dim);
    ASSERT_TRUE(PumpUntil([&] { return dim->HasFocus(); }));
    dim->SelectAll();
    wxUIActionSimulator().Text("8x0");  // the box takes digits only
    ASSERT_TRUE(PumpUntil([&] { return dim->GetValue() == "80"; }));
    PumpPending();
    Screenshot(sheet, SCREENSHOT_DIR "/bargraph-sheet.png");
    ClickOn(sheet->FindWindow(wxID_APPLY));
    ASSERT_TRUE(PumpUntil([&] { return applied == 1; }));
    EXPECT_GE(site.repaints, 1);
    sheet->Destroy();
    PumpPending();
    bars.SetSite(nullptr);

    // Redrawn 100 x 30 without a border: the padding of 2 leaves a bar 96
    // long from x 2, n = (96 - 1) / 3 = 31, so 0.0 lights LEDs 0 to 15; LED
    // 20 at x 62 is unlit, 80 % of its green.
    Canvas image(100, 30);
    bars.OnDraw(image, {0, 0, 100, 30});
    EXPECT_EQ(image.Pixel(0, 0), Rgb(0, 0, 0)) << "no bevel";
    EXPECT_EQ(image.Pixel(2, 15), Rgb(0, 255, 0));
    EXPECT_EQ(image.Pixel(2 + 3 * 15, 15), Rgb(0, 255, 0));
    EXPECT_EQ(image.Pixel(2 + 3 * 20, 15), Rgb(0, 204, 0));
}

}  // namespace
