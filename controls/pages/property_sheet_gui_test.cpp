// The property sheets in real windows under their own X server, driven by
// real key and mouse events: a value typed, Apply clicked, the control
// written and asked to redraw. Keeps a screenshot of each sheet.
#include "property_sheet.h"

#include <gtest/gtest.h>
#include <cmath>
#include <wx/button.h>
#include <wx/checkbox.h>
#include "page_widgets.h"
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/renderer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "answered_messages.h"
#include "bargraph_ctrl.h"
#include "buttonled_ctrl.h"
#include "gauge_ctrl.h"
#include "gui_test_support.h"
#include "led_ctrl.h"
#include "page_exchange.h"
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

// Whether the window shows a selected text's highlight inside its frame.
bool ShowsSelection(wxWindow *window) {
    const wxImage image = GrabWindow(window).ConvertToImage();
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const int inset = 4;  // past the focus frame, drawn in the same colour
    for (int y = inset; y < image.GetHeight() - inset; ++y)
        for (int x = inset; x < image.GetWidth() - inset; ++x)
            if (wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)) == highlight) return true;
    return false;
}

// The size of the pixels the text's glyphs cover, from the top left corner
// it is drawn at: what of it a box must hold for the text to show whole.
wxSize InkSize(const wxFont &font, const wxString &text) {
    wxBitmap bitmap(1, 1);
    wxMemoryDC dc(bitmap);
    dc.SetFont(font);
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(text, &width, &height);
    bitmap = wxBitmap(width + 8, height + 8);
    dc.SelectObject(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(text, 0, 0);
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();
    wxSize ink(0, 0);
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) < 128) ink = wxSize(std::max(ink.x, x + 1), std::max(ink.y, y + 1));
    return ink;
}

void Screenshot(wxWindow *window, const std::string &path) {
    ASSERT_TRUE(GrabWindow(window).SaveFile(path, wxBITMAP_TYPE_PNG));
}

// A control's sheet on the screen, counting its Apply calls and the
// repaints they ask of the control; destroyed with the object.
struct ShownSheet {
    explicit ShownSheet(Control &shown_control) : control(shown_control) {
        control.SetSite(&site);
        sheet = new PropertySheet(nullptr, control, [this] {
            ++applied;
            control.InvalidateControl();
        });
        sheet->Show();
    }
    ~ShownSheet() {
        sheet->Destroy();
        PumpPending();
        control.SetSite(nullptr);
    }
    bool WaitShown() {
        if (!PumpUntil([&] { return sheet->IsShownOnScreen(); })) return false;
        // No window manager gives the sheet the keyboard: the test does.
        sheet->Raise();
        return true;
    }
    // Clicks Apply; the control is written and asked to repaint.
    void ApplyAndExpectRepaint() {
        ClickOn(sheet->FindWindow(wxID_APPLY));
        ASSERT_TRUE(PumpUntil([&] { return applied == 1; }));
        EXPECT_GE(site.repaints, 1);
    }

    Control &control;
    CountingSite site;
    int applied = 0;
    PropertySheet *sheet;
};

// Real keys over the whole text of the edit box.
void TypeOver(wxTextCtrl *edit, const char *keys) {
    edit->SetFocus();
    ClickOn(edit);
    ASSERT_TRUE(PumpUntil([&] { return edit->HasFocus(); }));
    edit->SelectAll();
    wxUIActionSimulator().Text(keys);
}

void TypeAndApply(Control &control, int item, const char *text, const std::string &screenshot) {
    ShownSheet shown(control);
    ASSERT_TRUE(shown.WaitShown());
    auto *edit = dynamic_cast<wxTextCtrl *>(shown.sheet->FindWindow(item));
    ASSERT_NE(edit, nullptr);
    TypeOver(edit, text);
    ASSERT_TRUE(PumpUntil([&] { return edit->GetValue() == text; }));
    // The toolkit draws the typed text, which replaced the selected one, on
    // its own frame clock: the picture waits for it, the test does not.
    PumpUntil([&] { return !ShowsSelection(edit); }, std::chrono::seconds(2));
    Screenshot(shown.sheet, screenshot);
    shown.ApplyAndExpectRepaint();
}

TEST(PropertySheet, TheLedSheetAppliesATypedThreshold) {
    CZELMDigitalLEDCtrl led;
    TypeAndApply(led, 206, "7", SCREENSHOT_DIR "/led-sheet.png");
    EXPECT_EQ(led.GetProperty(*led.DispIdOf("LEDThreshold"))->ToLong(), 7);
}

// Escape in a colour popup ends the popup only: the sheet stays open with
// the edit typed before, which Apply then writes.
TEST(PropertySheet, EscapeInAColourPopupKeepsTheSheetAndItsEdits) {
    CZELMDigitalLEDCtrl led;
    {
        ShownSheet shown(led);
        ASSERT_TRUE(shown.WaitShown());
        auto *threshold = dynamic_cast<wxTextCtrl *>(shown.sheet->FindWindow(206));
        auto *colour = dynamic_cast<ColourButton *>(shown.sheet->FindWindow(201));
        ASSERT_TRUE(threshold && colour);
        TypeOver(threshold, "7");
        ASSERT_TRUE(PumpUntil([&] { return threshold->GetValue() == "7"; }));
        ClickOn(colour);
        ASSERT_TRUE(PumpUntil([&] { return colour->popup_open(); }));
        wxUIActionSimulator().Char(WXK_ESCAPE);
        ASSERT_TRUE(PumpUntil([&] { return !colour->popup_open() || !shown.sheet->IsShown(); }));
        ASSERT_TRUE(shown.sheet->IsShown()) << "Escape closed the sheet";
        EXPECT_TRUE(PumpUntil([&] { return !colour->popup_open(); }));
        EXPECT_EQ(threshold->GetValue(), "7");
        shown.ApplyAndExpectRepaint();
    }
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

TEST(PropertySheet, TheBarGraphSheetAppliesAnUntickedBorderAndATypedDimFactor) {
    CZELMDigitalBarGraphCtrl bars;
    {
        ShownSheet shown(bars);
        ASSERT_TRUE(shown.WaitShown());
        // The Appearance page comes first.
        auto *border = dynamic_cast<wxCheckBox *>(shown.sheet->FindWindow(201));
        auto *style = dynamic_cast<IndexComboBox *>(shown.sheet->FindWindow(203));
        auto *dim = dynamic_cast<wxTextCtrl *>(shown.sheet->FindWindow(213));
        ASSERT_TRUE(border && style && dim);
        ASSERT_TRUE(border->GetValue() && style->IsEnabled());
        ClickOn(border);
        ASSERT_TRUE(PumpUntil([&] { return !border->GetValue(); }));
        EXPECT_TRUE(PumpUntil([&] { return !style->IsEnabled(); })) << "the border style greys with its check box";

        TypeOver(dim, "8x0");  // the box takes digits only
        ASSERT_TRUE(PumpUntil([&] { return dim->GetValue() == "80"; }));
        PumpPending();
        Screenshot(shown.sheet, SCREENSHOT_DIR "/bargraph-sheet.png");

        // Two pages on with the keyboard, to the channel count.
        auto *book = dynamic_cast<wxNotebook *>(dim->GetParent()->GetParent());
        ASSERT_NE(book, nullptr);
        wxUIActionSimulator keys;
        keys.Char(WXK_PAGEDOWN, wxMOD_CONTROL);
        keys.Char(WXK_PAGEDOWN, wxMOD_CONTROL);
        ASSERT_TRUE(PumpUntil([&] { return book->GetSelection() == 2; }));
        auto *channels = dynamic_cast<wxTextCtrl *>(book->GetPage(2)->FindWindow(226));
        ASSERT_NE(channels, nullptr);
        TypeOver(channels, "3");
        ASSERT_TRUE(PumpUntil([&] { return channels->GetValue() == "3"; }));
        shown.ApplyAndExpectRepaint();
    }
    EXPECT_EQ(bars.GetProperty(*bars.DispIdOf("NumChannels")), Value::Long(3));

    // Redrawn 100 x 30 without a border: the padding of 2 leaves bars 96
    // long from x 2, n = (96 - 1) / 3 = 31, so 0.0 lights LEDs 0 to 15; LED
    // 20 at x 62 is unlit, 80 % of its green. Three bars share y 2..27:
    // (26 - 2 x 2) / 3 = 7 high, 9 apart, so rows 9 and 10 are a gap.
    Canvas image(100, 30);
    bars.OnDraw(image, {0, 0, 100, 30});
    EXPECT_EQ(image.Pixel(0, 0), Rgb(0, 0, 0)) << "no bevel";
    EXPECT_EQ(image.Pixel(2, 15), Rgb(0, 255, 0));
    EXPECT_EQ(image.Pixel(2 + 3 * 15, 15), Rgb(0, 255, 0));
    EXPECT_EQ(image.Pixel(2 + 3 * 20, 15), Rgb(0, 204, 0));
    EXPECT_EQ(image.Pixel(2, 8), Rgb(0, 255, 0));
    EXPECT_EQ(image.Pixel(2, 9), Rgb(0, 0, 0)) << "the gap between the first two bars";
    EXPECT_EQ(image.Pixel(2, 20), Rgb(0, 255, 0)) << "the third bar";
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

// Properties set by automation to values their combo boxes have no item
// for: the sheet shows no selection and must not write that back.
TEST(PropertySheet, AnAppliedSheetKeepsValuesItsComboBoxesCannotShow) {
    CZELMDigitalLEDCtrl led;
    CZELMButtonLEDCtrl button;
    CZELMDigitalBarGraphCtrl bars;
    CZELMAnalogGaugeCtrl gauge;
    CZELMSliderCtrl slider;
    struct Case {
        Control &control;
        std::vector<std::pair<const char *, int32_t>> values;
        int typed_item;  // a box on the first page, so that Apply writes something
        const char *typed;
    } cases[] = {
        {led, {{"LEDType", 5}, {"LEDLogic", 2}}, 206, "7"},
        {button, {{"BorderType", 7}, {"LEDOrientation", 4}}, 203, "Go"},
        {bars, {{"BorderType", 7}, {"NumColors", 5}, {"Orientation", 9}}, 213, "40"},
        {gauge, {{"AlignHoriz", 3}, {"AlignVert", 5}, {"IncrementClockwise", 2}, {"LabelSide", 4}}, 202, "200"},
        {slider, {{"Orientation", 9}, {"TickOrientation", 2}}, 210, "7"},
    };
    for (Case &c : cases) {
        const std::string name = c.control.descriptor().type_name;
        for (auto [property, value] : c.values)
            ASSERT_TRUE(c.control.SetProperty(*c.control.DispIdOf(property), Value::Long(value))) << property;
        TypeAndApply(c.control, c.typed_item, c.typed, SCREENSHOT_DIR "/untouched-" + name + ".png");
        for (auto [property, value] : c.values)
            EXPECT_EQ(c.control.GetProperty(*c.control.DispIdOf(property)), Value::Long(value)) << name << " " << property;
    }
    // Five colours' worth still draws three bands: LED 30 of a full 100 x 30
    // bar is Color3's red.
    bars.SetProperty(*bars.DispIdOf("Orientation"), Value::Long(1));
    bars.SetProperty(*bars.DispIdOf("EnableBorder"), Value::Bool(false));
    Canvas image(100, 30);
    bars.OnDraw(image, {0, 0, 100, 30});
    EXPECT_EQ(image.Pixel(2 + 3 * 30, 15), Rgb(102, 0, 0)) << "40 % of Color3 on black";
}

TEST(PropertySheet, ARefusedValueShowsItsPageAndTakesTheFocus) {
    CZELMDigitalBarGraphCtrl bars;
    ShownSheet shown(bars);
    ASSERT_TRUE(shown.WaitShown());
    auto *dim = dynamic_cast<wxTextCtrl *>(shown.sheet->FindWindow(213));
    ASSERT_NE(dim, nullptr);
    TypeOver(dim, "101");
    ASSERT_TRUE(PumpUntil([&] { return dim->GetValue() == "101"; }));
    auto *book = dynamic_cast<wxNotebook *>(dim->GetParent()->GetParent());
    ASSERT_NE(book, nullptr);
    wxUIActionSimulator().Char(WXK_PAGEDOWN, wxMOD_CONTROL);
    ASSERT_TRUE(PumpUntil([&] { return book->GetSelection() == 1; }));

    AnsweredMessages messages;
    ClickOn(shown.sheet->FindWindow(wxID_APPLY));
    ASSERT_TRUE(PumpUntil([&] { return !messages.texts.empty(); }));
    EXPECT_EQ(messages.texts.front(), "Enter a whole number from 0 to 100.");
    EXPECT_TRUE(PumpUntil([&] { return book->GetSelection() == 0; }));
    EXPECT_TRUE(PumpUntil([&] { return dim->HasFocus(); })) << "the focus is on the refused box";
    EXPECT_EQ(shown.applied, 0);
    EXPECT_EQ(bars.GetProperty(*bars.DispIdOf("DimFactor")), Value::Long(50));
}

std::string Described(wxWindow *widget) {
    const wxRect r = widget->GetRect();
    return wxString(widget->GetClassInfo()->GetClassName()).utf8_string() + " " + std::to_string(widget->GetId()) +
           " \"" + widget->GetLabel().utf8_string() + "\" at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
           std::to_string(r.width) + "x" + std::to_string(r.height);
}

// Each widget of the page lies wholly inside a group box's frame, below its
// caption, or wholly outside it, and covers no other widget.
void ExpectNoWidgetCrossesAFrameOrAnother(wxWindow *page, const std::string &caption) {
    std::vector<wxWindow *> boxes, widgets;
    for (wxWindow *child : page->GetChildren()) (dynamic_cast<wxStaticBox *>(child) ? boxes : widgets).push_back(child);
    // A label is seen as its text: it may stand wider than its glyphs,
    // over the box beside it, which shows whole.
    const auto seen = [](wxWindow *widget) {
        wxRect r = widget->GetRect();
        if (auto *label = dynamic_cast<wxStaticText *>(widget)) {
            const int ink = std::min(r.width, InkSize(label->GetFont(), label->GetLabel()).x);
            if (label->HasFlag(wxALIGN_RIGHT)) r.x += r.width - ink;
            r.width = ink;
        }
        return r;
    };
    for (size_t i = 0; i < widgets.size(); ++i) {
        const wxRect r = seen(widgets[i]);
        for (wxWindow *box : boxes) {
            const wxRect frame = box->GetRect();
            const int top = box->GetLabel().empty() ? 1 : box->GetCharHeight();
            const wxRect inside(frame.x + 1, frame.y + top, frame.width - 2, frame.height - top - 1);
            EXPECT_TRUE(!r.Intersects(frame) || inside.Contains(r))
                << caption << ": " << Described(widgets[i]) << " crosses the frame of " << Described(box);
        }
        for (size_t j = i + 1; j < widgets.size(); ++j)
            EXPECT_FALSE(r.Intersects(seen(widgets[j])))
                << caption << ": " << Described(widgets[i]) << " covers " << Described(widgets[j]);
    }
}

// Every caption of every page, in the page's own font, against the box the
// template gives it, and no widget across a frame or another widget; each
// page is kept as a screenshot.
TEST(PropertySheet, EveryCaptionOfEveryPageFitsItsBox) {
    CZELMDigitalLEDCtrl led;
    CZELMButtonLEDCtrl button;
    CZELMDigitalBarGraphCtrl bars;
    CZELMAnalogGaugeCtrl gauge;
    CZELMSliderCtrl slider;
    for (Control *control : std::initializer_list<Control *>{&led, &button, &bars, &gauge, &slider}) {
        ShownSheet shown(*control);
        ASSERT_TRUE(shown.WaitShown());
        std::vector<PageDescriptor> pages = control->descriptor().pages;
        if (control->descriptor().stock_font) pages.push_back({kStockFontPageId, "", "", kStockFontPageCaption});
        wxNotebook *book = nullptr;
        for (wxWindow *child : shown.sheet->GetChildren())
            if (auto *found = dynamic_cast<wxNotebook *>(child)) book = found;
        ASSERT_NE(book, nullptr);
        ASSERT_EQ(book->GetPageCount(), pages.size());
        for (size_t n = 0; n < pages.size(); ++n) {
            EXPECT_EQ(book->GetPageText(n), pages[n].caption);
            const PageDefinition &page = *FindPage(pages[n].class_id);
            wxWindow *panel = book->GetPage(n);
            EXPECT_EQ(panel->GetFont().GetPointSize(), page.dialog.font_points);
            for (const TemplateControl &item : page.dialog.controls) {
                if (!*item.caption) continue;
                const wxSize box = panel->ConvertDialogToPixels(wxSize(item.width, item.height));
                wxWindow *widget = nullptr;
                for (wxWindow *child : panel->GetChildren())
                    if (child->GetLabel() == wxString::FromUTF8(item.caption) ||
                        (dynamic_cast<wxStaticText *>(child) && child->GetPosition() ==
                                                                   panel->ConvertDialogToPixels(wxPoint(item.x, item.y))))
                        widget = child;
                ASSERT_NE(widget, nullptr) << item.caption;
                // A label wraps inside its box; its lines must all fit.
                wxString text = wxString::FromUTF8(item.caption);
                if (auto *label = dynamic_cast<wxStaticText *>(widget)) text = label->GetLabel();
                wxSize ink = InkSize(widget->GetFont(), text);
                if (dynamic_cast<wxCheckBox *>(widget)) ink.x += wxRendererNative::Get().GetCheckBoxSize(widget).x + 4;
                if (dynamic_cast<wxStaticBox *>(widget)) ink.y = 0;  // on the frame's top edge
                EXPECT_LE(ink.x, box.x) << pages[n].caption << ": \"" << item.caption << "\"";
                EXPECT_LE(ink.y, box.y) << pages[n].caption << ": \"" << item.caption << "\"";
                // And the toolkit neither breaks nor cuts it: the widget is
                // at least the size the toolkit asks for its text.
                if (!dynamic_cast<wxStaticBox *>(widget) && !text.Contains("\n")) {
                    EXPECT_GE(widget->GetSize().x, widget->GetBestSize().x) << item.caption;
                    EXPECT_GE(widget->GetSize().y, widget->GetBestSize().y) << item.caption;
                }
            }
            ExpectNoWidgetCrossesAFrameOrAnother(panel, pages[n].caption);
            book->SetSelection(n);
            PumpUntil([&] { return panel->IsShownOnScreen(); });
            PumpPending();
            Screenshot(shown.sheet, std::string(SCREENSHOT_DIR "/sheet-") + control->descriptor().type_name + "-" +
                                        std::to_string(n) + ".png");
        }
    }
}

}  // namespace
