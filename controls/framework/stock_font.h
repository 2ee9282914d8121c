#pragma once

#include <optional>
#include <string>

#include "canvas.h"

namespace zelm::controls {

// The stock Font property as a control holds it: a face, a size in points,
// bold and italic. Its text form, "<face>;<points>;<bold>;<italic>", is what
// automation and the persisted bag carry.
struct StockFont {
    std::string face = "MS Sans Serif";
    double points = 12;
    bool bold = false;
    bool italic = false;

    std::string ToText() const;
    // Nothing for a text without the four parts, or a size outside 1 to 1638 points.
    static std::optional<StockFont> FromText(const std::string &text);
    // The font a control selects into its device context: the size scaled to
    // pixels as the font holder does for 10000 logical units and their
    // HIMETRIC equivalent, that is at 96 pixels to the inch.
    CanvasFont ForCanvas() const;

    bool operator==(const StockFont &) const = default;
};

constexpr double kMinFontPoints = 1, kMaxFontPoints = 1638;

}  // namespace zelm::controls
