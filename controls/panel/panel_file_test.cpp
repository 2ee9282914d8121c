// Panel files: the text form, save and load byte for byte, refusals, and the
// panel drawn without a window.
#include "panel_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

using namespace zelm::controls;
namespace fs = std::filesystem;

// Each id must be one that the libraries registered in SetUp provide, or MakeControls refuses the
// panel. An id holds no space, since a control line is split at spaces.
const char *const kButton = "{034D622A-7928-4E3E-AA96-C2E4B6D53C72}";
const char *const kLed = "{248CC8D4-0B02-4334-BC02-BDA327A604D9}";
const char *const kGauge = "{9659CC0C-097E-4976-BE8A-900F60C96839}";

// Gives each test a directory of its own with a registry file, controls.reg, in which the button,
// LED and gauge libraries are registered, and the loaded form of that file in registry_. Tests
// build panels against registry_ and write their files into dir_.
class PanelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the directory's name, so two tests do not share a registry
        // file.
        dir_ = zelm::controls::testing::ScratchDir(std::string("panel_file_test.") +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string message, error;
        const std::string path = (dir_ / "controls.reg").string();
        // All three go into the same file, and Load comes last so that it sees them all. A failed
        // ASSERT here keeps the test body from running.
        ASSERT_EQ(RegisterControlLibrary(path, BUTTONLED_LIBRARY, true, message), RegistrationResult::Ok) << message;
        ASSERT_EQ(RegisterControlLibrary(path, LED_LIBRARY, true, message), RegistrationResult::Ok) << message;
        ASSERT_EQ(RegisterControlLibrary(path, GAUGE_LIBRARY, true, message), RegistrationResult::Ok) << message;
        ASSERT_TRUE(registry_.Load(path, error)) << error;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A panel with a bound button and an LED, each with every property.
    std::string FullText() {
        // The entries start with empty bags. MakeControls gives the controls their defaults, and
        // CurrentPanel saves these back, which is how every property gets into the text.
        Panel panel;
        panel.width = 300;
        panel.height = 120;
        panel.user = "operator";
        panel.controls.push_back({kButton, {20, 20, 140, 70}, ChannelBinding{"http://127.0.0.1:8444/zelm/soap/", "TEST",
                                                                           "DIOOUT", 0, 0}, {}});
        panel.controls.push_back({kLed, {200, 30, 220, 50}, ChannelBinding{"http://127.0.0.1:8444/zelm/soap/", "TEST",
                                                                         "DIOIN", 0, 0}, {}});
        std::string error;
        auto controls = MakeControls(panel, registry_, error);
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a string.
        EXPECT_TRUE(controls) << error;
        (*controls)[0].control->SetProperty(*(*controls)[0].control->DispIdOf("Label"), Value::String("Pump \"A\""));
        return PanelToText(CurrentPanel(panel, *controls));
    }

    fs::path dir_;
    // A copy of the file as it was when loaded: a test that registers another library has to call
    // Load again.
    ControlRegistry registry_;
};

// Takes a full panel through the file, the live controls and back to a second file, then compares
// the texts. The start is also checked literally, so that an error made alike in writing and
// reading does not cancel out.
TEST_F(PanelFiles, SaveAndLoadKeepEveryByte) {
    const std::string text = FullText();
    EXPECT_EQ(text.rfind("ZELM panel 1\nsize 300 120\nuser operator\ncontrol " + std::string(kButton) +
                             " 20 20 120 50\nbind http://127.0.0.1:8444/zelm/soap/ TEST DIOOUT 0 0\nlong _Version 65536\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("string Label \"Pump \\\"A\\\"\"\n"), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);

    const std::string path = (dir_ / "panel.zpl").string();
    // The unnamed stream is closed at the end of the statement, so the text is on disk before
    // ReadPanel opens the file.
    std::ofstream(path) << text;
    std::string error;
    auto panel = ReadPanel(path, error);
    ASSERT_TRUE(panel) << error;
    auto controls = MakeControls(*panel, registry_, error);
    ASSERT_TRUE(controls) << error;
    // A second path, so the comparison reads what WritePanel wrote and not the first file.
    const std::string again = (dir_ / "again.zpl").string();
    ASSERT_TRUE(WritePanel(again, CurrentPanel(*panel, *controls), error)) << error;
    std::ifstream written(again);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), text);
}

TEST_F(PanelFiles, DamagedFilesAreRefusedWithTheirLine) {
    const std::string good = FullText();
    // Changes the first occurrence only, which for text common to both controls is the button's.
    // `from` must occur in the text, since replace throws for a position of npos.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", "line 1: not a ZELM panel (\"ZELM panel 1\" expected)"},
        {"ZELM panel 2\n", "line 1: not a ZELM panel (\"ZELM panel 1\" expected)"},
        {replaced("size 300 120", "size 300"), "line 2: \"size WIDTH HEIGHT\" expected"},
        {replaced("user operator", "user two words"), "line 3: the user name is empty or holds a space"},
        {replaced(" 20 20 120 50", " 20 20 0 50"), "line 4: a control's place is not valid"},
        {replaced("TEST DIOOUT 0 0", "TEST DIOOUT 0 9"), "line 5: binding: a bit (0 to 7) belongs to a digital channel only"},
        {replaced("long LEDWidth 10", "long LEDWidth ten"), "the control of line 4, property line 10: \"LEDWidth\" has no long value"},
        {good.substr(0, good.rfind("end\n")), "line 36: the control has no \"end\""},
        {good.substr(0, good.size() - 1), "the file does not end with a line feed"},
    };
    for (const auto &[text, message] : table) {
        std::string error;
        EXPECT_FALSE(PanelFromText(text, error)) << message;
        EXPECT_EQ(error, message);
    }
}

// The file's line of `text`'s first `what`, counted from 1.
int LineOf(const std::string &text, const std::string &what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// These texts are well formed, so PanelFromText takes them; the fault shows only when MakeControls
// compares the properties with what the control saves.
TEST_F(PanelFiles, PropertiesTheControlDoesNotKeepAreRefusedWithTheirLine) {
    const std::string good = FullText();
    // A property of the second control, so that lines are counted across controls.
    const size_t led = good.find("control " + std::string(kLed));
    // Takes the LED's first long property whatever it is called, so the test does not depend on
    // its name. From "long NAME 1", the 5 characters of "long " are skipped to leave NAME.
    const size_t led_line = good.find("long ", led);
    const std::string led_entry = good.substr(led_line, good.find('\n', led_line) - led_line);
    const std::string led_name = led_entry.substr(5, led_entry.find(' ', 5) - 5);
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        {"long LEDWidth 10", "long LEDWidht 10", "the control has no property \"LEDWidht\""},
        {"long LEDWidth 10", "double LEDWidth 10", "\"LEDWidth\" is a long, not a double"},
        {"long LEDWidth 10", "string LEDWidth \"10\"", "\"LEDWidth\" is a long, not a string"},
        {led_entry, "bool " + led_name + " 1", "\"" + led_name + "\" is a long, not a bool"},
    };
    for (const auto &[from, to, problem] : table) {
        std::string text = good;
        // The LED's entry is searched for from the LED on, as the button before it may hold the
        // same line.
        const size_t at = text.find(from, from == led_entry ? led : 0);
        text.replace(at, from.size(), to);
        std::string error;
        auto panel = PanelFromText(text, error);
        ASSERT_TRUE(panel) << error;
        EXPECT_FALSE(MakeControls(*panel, registry_, error)) << to;
        // The text is cut right after the change, so the expected number comes from the position
        // of the change and not from a fixed figure.
        EXPECT_EQ(error, "line " + std::to_string(LineOf(text.substr(0, at) + to, to)) + ": " + problem);
    }
}

TEST_F(PanelFiles, WindowsLineEndsReadAsTheirOwn) {
    const std::string good = FullText();
    std::string windows;
    // Turns each LF into CR LF. The comparison with the original text at the end also shows that
    // no CR is left in a property's value.
    for (char c : good) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string error;
    auto panel = PanelFromText(windows, error);
    ASSERT_TRUE(panel) << error;
    auto controls = MakeControls(*panel, registry_, error);
    ASSERT_TRUE(controls) << error;
    EXPECT_EQ(PanelToText(CurrentPanel(*panel, *controls)), good);
}

// Checks both ways a panel file can fail, a missing file and a damaged one. The path appears once
// because ReadPanel leaves it out and OpenPanel puts it in front.
TEST_F(PanelFiles, AFileThatCannotBeOpenedIsNamedOnce) {
    const std::string missing = (dir_ / "missing.zpl").string();
    std::string error;
    EXPECT_FALSE(OpenPanel(missing, (dir_ / "controls.reg").string(), error));
    EXPECT_EQ(error, "The panel " + missing + " was not opened: No such file or directory");
    std::ofstream(dir_ / "damaged.zpl") << "ZELM panel 1\nsize 10\n";
    EXPECT_FALSE(OpenPanel((dir_ / "damaged.zpl").string(), (dir_ / "controls.reg").string(), error));
    EXPECT_EQ(error, "The panel " + (dir_ / "damaged.zpl").string() +
                         " was not opened: line 2: \"size WIDTH HEIGHT\" expected");
}

TEST_F(PanelFiles, AnUnregisteredClassIsRefused) {
    std::string text = FullText();
    // To the parser a class id is just a word, so the text still reads; only the lookup in the
    // registry refuses it.
    text.replace(text.find(kLed), std::strlen(kLed), "{11111111-2222-3333-4444-555555555555}");
    std::string error;
    auto panel = PanelFromText(text, error);
    ASSERT_TRUE(panel) << error;
    EXPECT_FALSE(MakeControls(*panel, registry_, error));
    EXPECT_EQ(error, "the control class {11111111-2222-3333-4444-555555555555} is not registered");
}

// Draws an LED in a 20 x 20 place at (10, 5) and probes pixels in and around it. Properties not
// given in the text keep their defaults.
TEST_F(PanelFiles, RenderPlacesEachControl) {
    const std::string text = "ZELM panel 1\nsize 60 40\ncontrol " + std::string(kLed) +
                             " 10 5 20 20\nlong ColorOff 255\nlong LEDType 1\nend\n";
    std::string error;
    auto panel = PanelFromText(text, error);
    ASSERT_TRUE(panel) << error;
    auto controls = MakeControls(*panel, registry_, error);
    ASSERT_TRUE(controls) << error;
    auto canvas = RenderPanel(60, 40, *controls);
    const Colour face = Rgb(212, 208, 200);
    EXPECT_EQ(canvas->Pixel(0, 0), face);
    // One pixel left of the control's place, which begins at x 10: still background.
    EXPECT_EQ(canvas->Pixel(9, 5), face);
    EXPECT_EQ(canvas->Pixel(10, 5), Rgb(255, 255, 255)) << "the square LED's white corner";
    // ColorOff 255 comes out as pure red, as the lowest byte of a colour is its red part.
    EXPECT_EQ(canvas->Pixel(10 + 5, 5 + 5), Rgb(255, 0, 0));
    EXPECT_EQ(canvas->Pixel(10 + 10, 5 + 10), Rgb(128, 128, 128));
    // Inside the 20 x 20 place but beyond the LED, whose grey edge is at (10, 10) of the control:
    // the rest of the place has the panel's colour.
    EXPECT_EQ(canvas->Pixel(10 + 11, 5 + 11), face);
    EXPECT_TRUE(canvas->WritePng((dir_ / "panel.png").string()));
}

TEST_F(PanelFiles, RenderPlacesABarGraph) {
    std::string message, error;
    const std::string path = (dir_ / "controls.reg").string();
    // SetUp does not register this library. It is added to the same file, which then has to be
    // loaded again.
    ASSERT_EQ(RegisterControlLibrary(path, BARGRAPH_LIBRARY, true, message), RegistrationResult::Ok) << message;
    ASSERT_TRUE(registry_.Load(path, error)) << error;
    // 100 x 30 at (10, 5), every channel at its maximum: bevel and padding
    // leave the bar x 7..92 of the control, LED k at 7 + 3k, two pixels wide.
    const std::string text = "ZELM panel 1\nsize 120 40\ncontrol {6DC2AFF7-E84E-4B72-9EDB-D6C530597835} 10 5 110 35\n"
                             "double InitialDisplayPosition 10\nend\n";
    auto panel = PanelFromText(text, error);
    ASSERT_TRUE(panel) << error;
    auto controls = MakeControls(*panel, registry_, error);
    ASSERT_TRUE(controls) << error;
    auto canvas = RenderPanel(120, 40, *controls);
    EXPECT_EQ(canvas->Pixel(10 + 7, 5 + 15), Rgb(0, 255, 0));
    EXPECT_EQ(canvas->Pixel(10 + 7 + 3 * 28 + 1, 5 + 15), Rgb(0, 255, 0)) << "the last LED";
    EXPECT_EQ(canvas->Pixel(10 + 7 + 2, 5 + 15), 0u) << "the background between LEDs";
    EXPECT_EQ(canvas->Pixel(10, 5), Rgb(255, 255, 255)) << "the bevel's outer highlight";
}

TEST_F(PanelFiles, TheGaugeIsPlacedWithItsPagesInOrder) {
    std::vector<std::string> pages;
    // Collects the pages in the registry's own order; comparing whole vectors checks their order
    // and their number.
    for (const RegistryEntry &entry : registry_.entries())
        if (entry.kind == "page" && entry.library == GAUGE_LIBRARY) pages.push_back(entry.prog_id);
    EXPECT_EQ(pages, (std::vector<std::string>{"ZELMANALOGGAUGE.ZELMAnalogGaugePropPage.1",
                                               "ZELMAnalogGauge.CZELMAnalogGaugePropPage2",
                                               "ZELMAnalogGauge.CZELMAnalogGaugePropPage3",
                                               "ZELMAnalogGauge.ZELMAnalogGaugePropPage4"}));

    // A 100 x 100 gauge at (20, 10) with its needle straight up (the value 0).
    const std::string text = "ZELM panel 1\nsize 140 120\ncontrol " + std::string(kGauge) +
                             " 20 10 100 100\nlong OuterRadius 45\nlong InnerRadius 5\nend\n";
    std::string error;
    auto panel = PanelFromText(text, error);
    ASSERT_TRUE(panel) << error;
    auto controls = MakeControls(*panel, registry_, error);
    ASSERT_TRUE(controls) << error;
    auto canvas = RenderPanel(140, 120, *controls);
    // The gauge's centre is (20 + 50, 10 + 50) = (70, 60), so this point, 20 pixels above it, lies
    // on the needle.
    EXPECT_EQ(canvas->Pixel(20 + 50, 10 + 50 - 20), Rgb(255, 0, 0));
    EXPECT_EQ(canvas->Pixel(20 + 50 - 20, 10 + 50 + 20), Rgb(212, 208, 200)) << "no face below the centre";
    // Left of the gauge, whose place begins at x 20.
    EXPECT_EQ(canvas->Pixel(10, 10), Rgb(212, 208, 200));
}

// The mapping takes 0..4000 to -10..10, so 1000 becomes -10 + 20 * 1000 / 4000 = -5.
TEST_F(PanelFiles, TheContainerFeedsTheGaugeThroughItsMapping) {
    const std::string text = "ZELM panel 1\nsize 100 100\ncontrol " + std::string(kGauge) +
                             " 0 0 100 100\nlong MappingInputMin 0\nlong MappingInputMax 4000\n"
                             "long MappingOutputMin -10\nlong MappingOutputMax 10\nend\n";
    std::string error;
    auto panel = PanelFromText(text, error);
    ASSERT_TRUE(panel) << error;
    auto controls = MakeControls(*panel, registry_, error);
    ASSERT_TRUE(controls) << error;
    LiveControl &live = (*controls)[0];
    Control &gauge = *live.control;
    const int shown = *gauge.DispIdOf("GetDispValue");
    for (const auto &[raw, volts] : {std::pair{0, -10.0}, {1000, -5.0}, {2000, 0.0}, {4000, 10.0}}) {
        FeedValue(live, raw);
        EXPECT_DOUBLE_EQ(*gauge.Invoke(shown, {})->ToDouble(), volts) << raw;
    }
    // A changed mapping shows the last value fed through it at once; after a
    // failed reading there is none to show.
    FeedValue(live, 1000);
    // Neither call feeds a value, so the new range 0..100 reaches the display through FeedAgain:
    // 1000 of 4000 is now shown as 25.
    ASSERT_TRUE(gauge.SetProperty(*gauge.DispIdOf("MappingOutputMin"), Value::Long(0)));
    ASSERT_TRUE(gauge.SetProperty(*gauge.DispIdOf("MappingOutputMax"), Value::Long(100)));
    FeedAgain(live);
    EXPECT_DOUBLE_EQ(*gauge.Invoke(shown, {})->ToDouble(), 0 + (100.0 - 0) * (1000 - 0) / (4000 - 0));
    // FeedNoReading drops the stored 1000, so the FeedAgain after it must leave the not-a-number
    // standing.
    FeedNoReading(live);
    FeedAgain(live);
    EXPECT_TRUE(std::isnan(*gauge.Invoke(shown, {})->ToDouble()));
}

// An inserted control takes the size at which its default drawing is whole:
// the gauge's dial, of radius 110 with its rim out to 112, needs 240 x 240
// about its centre; the LED keeps 100 x 40.
TEST_F(PanelFiles, AnInsertedControlShowsItsWholeDefaultDrawing) {
    Panel empty;
    empty.width = 300;
    empty.height = 300;
    std::string error;
    auto with_led = WithNewControl(empty, registry_, kLed, 5, 6, error);
    ASSERT_TRUE(with_led) << error;
    // 5 + 100 = 105 and 6 + 40 = 46: the rectangle holds edges, not sizes.
    EXPECT_EQ(with_led->layout.controls.back().rect, (Rect{5, 6, 105, 46}));
    auto panel = WithNewControl(empty, registry_, kGauge, 10, 10, error);
    ASSERT_TRUE(panel) << error;
    // One control and not two: the LED was added to a copy, and `empty` is still empty.
    ASSERT_EQ(panel->controls.size(), 1u);
    EXPECT_EQ(panel->controls[0].place.rect, (Rect{10, 10, 250, 250}));
    EXPECT_EQ(panel->layout.controls.back().rect, (Rect{10, 10, 250, 250}));
    auto canvas = RenderPanel(300, 300, panel->controls);
    // The centre is (130, 130): the rim's shaded lines cross its column at
    // y 130 - 112 to 130 - 110, in a grey of 40 to 240, with the background
    // above them.
    const Colour face = SysColour(SystemColour::ButtonFace);
    // The place begins at y 10 and the rim at 130 - 112 = 18, so rows 10 to 17 are background. If
    // the dial were cut off at the top, the rim would not stand clear of the edge like this.
    for (int y = 10; y < 18; ++y) EXPECT_EQ(canvas->Pixel(130, y), face) << y;
    for (int y = 18; y <= 20; ++y) {
        const Colour rim = canvas->Pixel(130, y);
        // Equal red, green and blue make a grey, whatever its shade.
        EXPECT_TRUE(RedOf(rim) == GreenOf(rim) && GreenOf(rim) == BlueOf(rim) && rim != face) << y;
    }
}

}  // namespace
