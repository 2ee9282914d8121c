#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The colour popup's logic, apart from any window: its table, where its
// boxes lie, which cell a point or a key reaches, which cell it opens on.
namespace zelm::controls {

// A colour as the controls keep it: red in the low byte, then green, blue.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
// The value of a colour button set to "Automatic".
constexpr uint32_t kAutomaticColour = 0xFF000000;

struct NamedColour {
    uint32_t colour;
    const char *name;
};
constexpr int kColourCount = 40;
constexpr int kGridColumns = 8;
constexpr int kGridRows = (kColourCount + kGridColumns - 1) / kGridColumns;
extern const std::array<NamedColour, kColourCount> kColourTable;

// Grid indices besides the cells 0 to 39.
constexpr int kNoCell = -1;
constexpr int kCustomBox = -2;
constexpr int kDefaultBox = -3;

struct GridRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool empty() const { return right <= left || bottom <= top; }
};

struct TextSize {
    int width = 0, height = 0;
};

// What the layout needs to know of the world.
struct GridMetrics {
    int margin = 2;              // the system's edge width
    int box = 18;                // a cell's side
    TextSize default_text;       // measured "Automatic"; zero size: no box
    TextSize custom_text;        // measured "More Colors..."; zero size: no box
    bool has_default = true;
    bool has_custom = true;
};

// The popup's places: the window in screen coordinates, the boxes in the
// window's own.
class GridLayout {
public:
    // `button` is the opening button's screen rectangle; the popup opens at
    // its lower-left corner, moved to stay on a screen of `screen_width` x
    // `screen_height`, above the button when it would leave the bottom.
    GridLayout(const GridMetrics &metrics, const GridRect &button, int screen_width, int screen_height);

    const GridRect &window() const { return window_; }
    const GridRect &default_box() const { return default_box_; }
    const GridRect &custom_box() const { return custom_box_; }
    GridRect CellRect(int index) const;
    // The index under a point in window coordinates; nothing outside every box.
    std::optional<int> HitTest(int x, int y) const;
    bool has_default() const { return metrics_.has_default; }
    bool has_custom() const { return metrics_.has_custom; }
    int margin() const { return metrics_.margin; }

private:
    GridMetrics metrics_;
    GridRect window_, default_box_, custom_box_;
};

// The cell the popup opens on for a colour.
int ChosenIndex(uint32_t colour, bool has_default, bool has_custom);

enum class GridKey { Down, Up, Right, Left };
// The index an arrow key moves the current index to.
int NextIndex(int current, GridKey key, bool has_default, bool has_custom);

}  // namespace zelm::controls
