/*
 * Reads and writes panel layouts as lines of text, and turns a layout into live controls that can
 * be fed values, drawn and saved again. Opening runs from ReadPanel through PanelFromText to
 * MakeControls, which needs a loaded registry; saving runs back from the live controls through
 * CurrentPanel and PanelToText to WritePanel. The line number noted for each control while parsing
 * lets MakeControls, which runs later, still name the line of a property it refuses.
 */
#include "panel_file.h"

#include "replace_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace zelm::controls {

namespace {

constexpr const char *kHeader = "ZELM panel 1";

// Splits at each single space and keeps empty words: "size  5" gives "size", "" and "5", so a
// doubled space shows up in the count or as an empty word. An empty line gives one empty word, so
// words[0] exists for every line.
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1)
        words.push_back(line.substr(start, space - start));
    words.push_back(line.substr(start));
    return words;
}

// The whole word must be a decimal number from low to high, both included. from_chars takes no
// leading space or plus sign and reports overflow, so "12x", "+5" and "99999999999" give nothing.
std::optional<int> Number(const std::string &word, int low, int high) {
    int value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || word.empty() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool IsWord(const std::string &text) {
    return !text.empty() && text.find_first_of(" \t\r\n") == std::string::npos;
}

// Bounds sizes, places, channel and bit alike. It also keeps sums small: left + width is at most
// 10000 + 10000 = 20000.
constexpr int kMaxSize = 10000;

}  // namespace

std::string PanelToText(const Panel &panel) {
    std::string text = std::string(kHeader) + "\nsize " + std::to_string(panel.width) + " " +
                       std::to_string(panel.height) + "\n";
    if (!panel.user.empty()) text += "user " + panel.user + "\n";
    for (const PanelControl &c : panel.controls) {
        // The file holds width and height, not the right and bottom edges: {20, 20, 140, 70} is
        // written as "20 20 120 50".
        text += "control " + c.class_id + " " + std::to_string(c.rect.left) + " " + std::to_string(c.rect.top) +
                " " + std::to_string(c.rect.width()) + " " + std::to_string(c.rect.height()) + "\n";
        if (c.binding)
            text += "bind " + c.binding->server + " " + c.binding->board + " " + c.binding->kind + " " +
                    std::to_string(c.binding->channel) + " " + std::to_string(c.binding->bit) + "\n";
        text += c.properties.ToText() + "end\n";
    }
    return text;
}

std::optional<Panel> PanelFromText(const std::string &windows_or_unix_text, std::string &error) {
    // A panel edited on Windows ends its lines in CR LF: read it as written here.
    std::string text = windows_or_unix_text;
    // The search starts again from the front, so CR CR LF also shrinks to one LF.
    for (size_t crlf; (crlf = text.find("\r\n")) != std::string::npos;) text.erase(crlf, 1);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &what) {
        error = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    auto next = [&] {
        ++number;
        return static_cast<bool>(std::getline(lines, line));
    };
    if (!text.empty() && text.back() != '\n') {
        error = "the file does not end with a line feed";
        return std::nullopt;
    }
    if (!next() || line != kHeader) return fail("not a ZELM panel (\"" + std::string(kHeader) + "\" expected)");
    Panel panel;
    if (!next()) return fail("the panel size is missing");
    auto words = Words(line);
    auto width = words.size() == 3 && words[0] == "size" ? Number(words[1], 1, kMaxSize) : std::nullopt;
    auto height = words.size() == 3 && words[0] == "size" ? Number(words[2], 1, kMaxSize) : std::nullopt;
    if (!width || !height) return fail("\"size WIDTH HEIGHT\" expected");
    panel.width = *width;
    panel.height = *height;
    bool have_line = next();
    // The user line is optional: a line that begins otherwise stays in `line` and is read as the
    // first control.
    if (have_line && line.rfind("user ", 0) == 0) {
        panel.user = line.substr(5);
        if (!IsWord(panel.user)) return fail("the user name is empty or holds a space");
        have_line = next();
    }
    for (; have_line; have_line = next()) {
        words = Words(line);
        if (words.size() != 6 || words[0] != "control")
            return fail("\"control CLASS-ID LEFT TOP WIDTH HEIGHT\" expected");
        PanelControl control;
        // Kept because `number` moves on with the properties, while a fault in the bag is reported
        // against the control's own line.
        const int control_line = number;
        control.class_id = words[1];
        auto left = Number(words[2], -kMaxSize, kMaxSize), top = Number(words[3], -kMaxSize, kMaxSize);
        auto w = Number(words[4], 1, kMaxSize), h = Number(words[5], 1, kMaxSize);
        if (!IsWord(control.class_id) || !left || !top || !w || !h) return fail("a control's place is not valid");
        control.rect = {*left, *top, *left + *w, *top + *h};
        if (!next()) return fail("the control's properties are missing");
        if (line.rfind("bind ", 0) == 0) {
            words = Words(line);
            auto channel = words.size() == 6 ? Number(words[4], -kMaxSize, kMaxSize) : std::nullopt;
            auto bit = words.size() == 6 ? Number(words[5], -kMaxSize, kMaxSize) : std::nullopt;
            if (!channel || !bit) return fail("\"bind SERVER BOARD KIND CHANNEL BIT\" expected");
            control.binding = ChannelBinding{words[1], words[2], words[3], *channel, *bit};
            if (std::string problem = CheckBinding(*control.binding); !problem.empty())
                return fail("binding: " + problem);
            if (!next()) return fail("the control's properties are missing");
        }
        std::string bag_text;
        control.properties_line = number;
        // Collects the property lines up to "end"; a control without properties gives an empty
        // bag. `number` rises only after a successful read, so when the text runs out the message
        // names the last line present.
        for (; line != "end"; ++number) {
            bag_text += line + "\n";
            if (!std::getline(lines, line)) return fail("the control has no \"end\"");
        }
        std::string bag_error;
        auto bag = PropertyBag::FromText(bag_text, bag_error);
        if (!bag) {
            error = "the control of line " + std::to_string(control_line) + ", " + bag_error;
            return std::nullopt;
        }
        control.properties = std::move(*bag);
        panel.controls.push_back(std::move(control));
    }
    return panel;
}

std::optional<Panel> ReadPanel(const std::string &path, std::string &error) {
    // Binary mode passes the line ends on as they are; PanelFromText deals with them.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return PanelFromText(text.str(), error);
}

bool WritePanel(const std::string &path, const Panel &panel, std::string &error) {
    return ReplaceFile(path, PanelToText(panel), error);
}

namespace {

// Loading passes over a property its control does not keep, and over a value
// of another kind, leaving the default in place: a mistyped line would then
// change the panel without a word. What the control saves is what it keeps.
std::string UnkeptProperty(const PanelControl &place, const PropertyBag &kept) {
    const auto &given = place.properties.entries();
    for (size_t i = 0; i < given.size(); ++i) {
        const auto &[name, value] = given[i];
        std::string problem;
        if (const Value *known = kept.Find(name); !known)
            problem = "the control has no property \"" + name + "\"";
        else if (known->type() != value.type())
            problem = "\"" + name + "\" is a " + TypeName(known->type()) + ", not a " + TypeName(value.type());
        else
            continue;
        return place.properties_line ? "line " + std::to_string(place.properties_line + static_cast<int>(i)) + ": " + problem
                                     : problem;
    }
    return "";
}

}  // namespace

// Gives up at the first failure, and the controls made so far are destroyed with the vector. Each
// result holds a copy of its entry, so the panel need not outlive it.
std::optional<std::vector<LiveControl>> MakeControls(const Panel &panel, const ControlRegistry &registry,
                                                     std::string &error) {
    std::vector<LiveControl> controls;
    for (const PanelControl &place : panel.controls) {
        const ClassDescriptor *descriptor = RegisteredClass(registry, place.class_id, error);
        if (!descriptor) return std::nullopt;
        LiveControl live{place, descriptor->factory(), std::nullopt};
        live.control->Load(place.properties);
        // Save must follow Load here, to show what the control kept. The assignment also clears
        // `error` when a control passes.
        if (error = UnkeptProperty(place, live.control->Save()); !error.empty()) return std::nullopt;
        controls.push_back(std::move(live));
    }
    return controls;
}

std::optional<OpenedPanel> OpenPanel(const std::string &path, const std::string &registry_path, std::string &error) {
    std::string why;
    auto layout = ReadPanel(path, why);
    ControlRegistry registry;
    std::optional<std::vector<LiveControl>> controls;
    // Each step runs only if the one before it succeeded, so `why` holds the first failure and an
    // empty `controls` stands for a failure in any of them.
    if (layout && registry.Load(registry_path, why)) controls = MakeControls(*layout, registry, why);
    if (!controls) {
        error = "The panel " + path + " was not opened: " + why;
        return std::nullopt;
    }
    return OpenedPanel{std::move(*layout), std::move(*controls)};
}

// Works on a copy, so `layout` stays unchanged. The other controls are made afresh from the
// properties in `layout`; changes held by live controls carry over only if the caller passes in
// what CurrentPanel returns.
std::optional<OpenedPanel> WithNewControl(const Panel &layout, const ControlRegistry &registry,
                                          const std::string &class_id, int x, int y, std::string &error) {
    const ClassDescriptor *descriptor = RegisteredClass(registry, class_id, error);
    if (!descriptor) return std::nullopt;
    Panel panel = layout;
    panel.controls.push_back(
        {class_id, {x, y, x + descriptor->initial_width, y + descriptor->initial_height}, std::nullopt, {}});
    auto controls = MakeControls(panel, registry, error);
    if (!controls) return std::nullopt;
    return OpenedPanel{std::move(panel), std::move(*controls)};
}

// Size and user come from `layout`; the places, bindings and order of the controls come from the
// live ones.
Panel CurrentPanel(const Panel &layout, const std::vector<LiveControl> &controls) {
    Panel panel = layout;
    panel.controls.clear();
    for (const LiveControl &live : controls) {
        PanelControl place = live.place;
        place.properties = live.control->Save();
        panel.controls.push_back(std::move(place));
    }
    return panel;
}

// The value is noted even if the control lacks Convert or SetDispValue. When Convert gives no
// result, SetDispValue is not called.
void FeedValue(LiveControl &live, int32_t raw) {
    Control &control = *live.control;
    live.fed = raw;
    const std::optional<int> convert = control.DispIdOf("Convert"), show = control.DispIdOf("SetDispValue");
    if (!convert || !show) return;
    const std::optional<Value> mapped = control.Invoke(*convert, {Value::Double(raw), Value::Bool(true)});
    if (mapped) control.Invoke(*show, {*mapped});
}

// With the value forgotten, a later FeedAgain does nothing and cannot put an outdated reading
// back.
void FeedNoReading(LiveControl &live) {
    live.fed.reset();
    if (const std::optional<int> show = live.control->DispIdOf("SetDispValue"))
        live.control->Invoke(*show, {Value::Double(std::numeric_limits<double>::quiet_NaN())});
}

void FeedAgain(LiveControl &live) {
    if (live.fed) FeedValue(live, *live.fed);
}

// The control draws at (0, 0) on a canvas of its own size, which is then copied into place, so it
// cannot paint outside `rect`.
void DrawControl(Control &control, Canvas &target, const Rect &rect) {
    Canvas image(rect.width(), rect.height());
    control.OnDraw(image, {0, 0, rect.width(), rect.height()});
    target.CopyFrom(image, rect.left, rect.top);
}

std::unique_ptr<Canvas> RenderPanel(int width, int height, std::vector<LiveControl> &controls) {
    auto canvas = std::make_unique<Canvas>(width, height);
    canvas->FillRect({0, 0, width, height}, SysColour(SystemColour::ButtonFace));
    // Where places overlap, the later control covers the earlier one.
    for (LiveControl &live : controls) DrawControl(*live.control, *canvas, live.place.rect);
    return canvas;
}

}  // namespace zelm::controls
