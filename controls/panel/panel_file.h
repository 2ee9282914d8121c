#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_owner.h"
#include "control.h"
#include "control_registry.h"

namespace zelm::controls {

// One control on a panel: its class, its place, its channel and its
// persisted properties.
struct PanelControl {
    std::string class_id;
    Rect rect;
    std::optional<ChannelBinding> binding;
    PropertyBag properties;
    int properties_line = 0;  // the file's line of the first property; 0: not read from a file
};

// A panel as its file holds it. The password is never part of it.
struct Panel {
    int width = 640, height = 480;
    std::string user;  // HTTP Basic user of every binding; empty: none
    std::vector<PanelControl> controls;
};

// The file's text: a header line, the size, the user, then per control its
// class and place, its binding and its property lines, closed by "end".
std::string PanelToText(const Panel &panel);
// The panel of a text; nothing, with `error` naming the line, when the text
// is damaged.
std::optional<Panel> PanelFromText(const std::string &text, std::string &error);

// The panel of a file; nothing, with `error` (which does not name the file),
// when it cannot be read or is damaged.
std::optional<Panel> ReadPanel(const std::string &path, std::string &error);
bool WritePanel(const std::string &path, const Panel &panel, std::string &error);

// A control made from its panel entry.
struct LiveControl {
    PanelControl place;
    std::unique_ptr<Control> control;
    // The last value fed to a control its container feeds, while it shows one.
    std::optional<int32_t> fed;
};

// Makes every control of the panel from the registry and loads its
// properties; nothing, with `error`, when any class is not registered, or a
// property is one its control does not keep or of another kind than it keeps.
std::optional<std::vector<LiveControl>> MakeControls(const Panel &panel, const ControlRegistry &registry,
                                                     std::string &error);

// A panel file read and its controls made from the registry file; nothing,
// with `error` ("The panel PATH was not opened: why"), when any step fails.
struct OpenedPanel {
    Panel layout;
    std::vector<LiveControl> controls;
};
std::optional<OpenedPanel> OpenPanel(const std::string &path, const std::string &registry_path, std::string &error);
// The panel with one more control of the class at (x, y), in the size at
// which the class's default drawing is whole, and all its controls made;
// nothing, with `error`, as MakeControls.
std::optional<OpenedPanel> WithNewControl(const Panel &layout, const ControlRegistry &registry,
                                          const std::string &class_id, int x, int y, std::string &error);
// The panel with each control's current properties.
Panel CurrentPanel(const Panel &layout, const std::vector<LiveControl> &controls);

// Shows a value received for a control that its container feeds (the gauge):
// mapped with the control's Convert, then passed to its SetDispValue.
void FeedValue(LiveControl &live, int32_t raw);
// Tells such a control that its channel has no reading: SetDispValue with
// not a number.
void FeedNoReading(LiveControl &live);
// After a change of the control's properties: the last value fed, shown
// again through the mapping as it is now.
void FeedAgain(LiveControl &live);

// Draws one control as a host window shows it.
void DrawControl(Control &control, Canvas &target, const Rect &rect);
// Draws the whole panel off screen.
std::unique_ptr<Canvas> RenderPanel(int width, int height, std::vector<LiveControl> &controls);

}  // namespace zelm::controls
