#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace zelm::controls {

// A colour as the controls store it: red in the low byte, then green, then blue.
using Colour = uint32_t;
constexpr Colour Rgb(int red, int green, int blue) {
    return static_cast<Colour>(red) | static_cast<Colour>(green) << 8 | static_cast<Colour>(blue) << 16;
}
constexpr int RedOf(Colour c) { return c & 0xFF; }
constexpr int GreenOf(Colour c) { return (c >> 8) & 0xFF; }
constexpr int BlueOf(Colour c) { return (c >> 16) & 0xFF; }

// Per red, green and blue: f x a + (1 - f) x b, truncated.
Colour BlendColour(Colour a, Colour b, double f);

// The desktop colours the controls draw with, fixed so that a panel looks the
// same on every machine and in every test.
enum class SystemColour { ButtonFace, ButtonShadow, ButtonHighlight, Light3d, DarkShadow3d, GrayText, AppWorkspace };
Colour SysColour(SystemColour which);

// The font a fresh device context measures text with, before a control
// selects one of its own.
constexpr const char *kDefaultFontFace = "Sans";
constexpr int kDefaultFontPixels = 16;

// A font as text is drawn in: a face, its em height in pixels, weight and slant.
struct CanvasFont {
    std::string face = kDefaultFontFace;
    int pixels = kDefaultFontPixels;
    bool bold = false;
    bool italic = false;
};

// Left and top inclusive, right and bottom exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    Rect Deflated(int dx, int dy) const { return {left + dx, top + dy, right - dx, bottom - dy}; }
    Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    bool operator==(const Rect &) const = default;
};

// An off-screen image that follows the pixel rules of the drawing model the
// controls were designed on: a filled rectangle covers left to right - 1 and
// top to bottom - 1, a line leaves out its end point, nothing is antialiased.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    Colour Pixel(int x, int y) const;

    void FillRect(const Rect &r, Colour colour);
    // Outline with a one-pixel pen on the rectangle's own edge pixels, the
    // inside filled with the brush.
    void Rectangle(const Rect &r, Colour pen, Colour brush);
    // A one-pixel frame: top and left in one colour, right and bottom in the other.
    void Draw3dRect(const Rect &r, Colour top_left, Colour bottom_right);
    // One-pixel line by the integer line algorithm, without its end point.
    void Line(int x0, int y0, int x1, int y1, Colour colour);
    void SetPixel(int x, int y, Colour colour);

    // Filled without an outline, inside the ellipse that the rectangle bounds
    // (right and bottom edges left out, as for a filled rectangle).
    void Ellipse(const Rect &box, Colour colour);
    // A filled sector of that ellipse without an outline, counterclockwise on
    // the screen from the ray through (x0, y0) to the ray through (x1, y1); a
    // whole ellipse when the two rays meet.
    void Pie(const Rect &box, int x0, int y0, int x1, int y1, Colour colour);
    // A filled polygon without an outline: the pixels whose centres lie inside
    // the corners' pixel centres (non-zero winding).
    void FillPolygon(const std::vector<std::pair<int, int>> &corners, Colour colour);

    // Pixel size of one line of text in a font (`face`, `pixel_size`).
    struct Extent {
        int width = 0, height = 0;
    };
    Extent TextExtent(const std::string &face, int pixel_size, const std::string &text) const;
    Extent TextExtent(const CanvasFont &font, const std::string &text) const;
    int TextHeight(const std::string &face, int pixel_size, const std::string &text) const;
    // One line centred both ways in `r`, on an opaque background of the text's extent.
    void DrawCentredText(const Rect &r, const std::string &text, const CanvasFont &font, Colour foreground,
                         Colour background);

    void CopyFrom(const Canvas &source, int x, int y);
    bool WritePng(const std::string &path) const;
    // Rows of 32-bit pixels, 0x00RRGGBB, `Stride()` bytes apart.
    const unsigned char *Data() const;
    int Stride() const;

private:
    cairo_surface_t *surface_;
    cairo_t *cr_;
    int width_, height_;
};

}  // namespace zelm::controls
