/*
 * Draws on an in-memory cairo image and reads its pixels back. FillRect is the base for outlines,
 * frames, single pixels and lines, so they share its edge rule; pies and polygons fill cairo
 * paths, and text is measured and drawn through Pango layouts built by one helper. The drawing
 * methods share one cairo context and leave their source colour in it, so each of them sets its
 * own source before it fills. Reading goes through Data, which flushes pending drawing first.
 */
#include "canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zelm::controls {

namespace {

// Cairo takes each channel as 0 to 1, so 255 becomes 1.0.
void SetColour(cairo_t *cr, Colour c) {
    cairo_set_source_rgb(cr, RedOf(c) / 255.0, GreenOf(c) / 255.0, BlueOf(c) / 255.0);
}

// The caller owns the returned layout and releases it with g_object_unref. Measuring and drawing
// both come through here, so a measured extent matches what is drawn.
PangoLayout *MakeLayout(cairo_t *cr, const CanvasFont &font, const std::string &text) {
    PangoLayout *layout = pango_cairo_create_layout(cr);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    // The context was changed after the layout was made from it, so the layout has to be told to
    // drop what it worked out under the old options.
    pango_layout_context_changed(layout);
    // The face is a family name as it stands, never parsed for style words.
    PangoFontDescription *description = pango_font_description_new();
    pango_font_description_set_family(description, font.face.c_str());
    // An absolute size is in device units and is not scaled by the screen resolution: 16 pixels is
    // passed as 16 * PANGO_SCALE.
    pango_font_description_set_absolute_size(description, font.pixels * PANGO_SCALE);
    pango_font_description_set_weight(description, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, description);
    // The layout keeps its own copy of the description, so this one can go at once.
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}

}  // namespace

Colour BlendColour(Colour a, Colour b, double f) {
    // The cast drops the fraction: with f = 0.45, x = 0 and y = 255 the sum is 140.25 and the
    // channel 140. For an f outside 0 to 1 the mask wraps the result into a byte, so it cannot
    // spill into the neighbouring channel.
    auto mix = [f](int x, int y) { return static_cast<int>(f * x + (1 - f) * y) & 0xFF; };
    return Rgb(mix(RedOf(a), RedOf(b)), mix(GreenOf(a), GreenOf(b)), mix(BlueOf(a), BlueOf(b)));
}

Colour SysColour(SystemColour which) {
    switch (which) {
    case SystemColour::ButtonFace: return Rgb(212, 208, 200);
    case SystemColour::ButtonShadow: return Rgb(128, 128, 128);
    case SystemColour::ButtonHighlight: return Rgb(255, 255, 255);
    case SystemColour::Light3d: return Rgb(212, 208, 200);
    case SystemColour::DarkShadow3d: return Rgb(64, 64, 64);
    case SystemColour::GrayText: return Rgb(128, 128, 128);
    case SystemColour::AppWorkspace: return Rgb(128, 128, 128);
    }
    // Reached only by a value that is none of the enumerators; 0 is black.
    return 0;
}

// Cairo gets an image of at least 1 by 1, while width_ and height_ keep the sizes asked for, so on
// a canvas of size 0 Pixel finds every coordinate outside. The context is created from surface_,
// which therefore has to be declared before cr_.
Canvas::Canvas(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1))),
      cr_(cairo_create(surface_)), width_(width), height_(height) {
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

Colour Canvas::Pixel(int x, int y) const {
    // Outside the canvas the answer is 0, which a caller cannot tell from a black pixel.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    cairo_surface_flush(surface_);
    // The stride counts bytes, so the row offset is added to the byte pointer before the cast; x
    // then counts whole pixels.
    uint32_t pixel = reinterpret_cast<const uint32_t *>(Data() + y * Stride())[x];
    // Cairo keeps red in bits 16 to 23 and Colour keeps it in the low byte, so the channels change
    // places: 0x00FF0000 in the image is 0x0000FF as a Colour.
    return Rgb((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

void Canvas::FillRect(const Rect &r, Colour colour) {
    // Cairo would fill a rectangle of negative width or height on the other side of its origin, so
    // empty and inverted ones stop here.
    if (r.right <= r.left || r.bottom <= r.top) return;
    SetColour(cr_, colour);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_fill(cr_);
}

void Canvas::Rectangle(const Rect &r, Colour pen, Colour brush) {
    if (r.width() <= 0 || r.height() <= 0) return;
    // The pen colour covers the whole rectangle and the brush then paints over the inside. At a
    // width or height of 1 or 2 the inside is empty and only the pen shows.
    FillRect(r, pen);
    FillRect(r.Deflated(1, 1), brush);
}

// The right and bottom strips run the full length and own the top right and bottom left corners;
// the top and left strips stop one pixel short of them. For 1, 1, 5, 5 the top covers x 1 to 3 and
// the right column is x = 4.
void Canvas::Draw3dRect(const Rect &r, Colour top_left, Colour bottom_right) {
    int x = r.left, y = r.top, cx = r.width(), cy = r.height();
    FillRect({x, y, x + cx - 1, y + 1}, top_left);
    FillRect({x, y, x + 1, y + cy - 1}, top_left);
    FillRect({x + cx - 1, y, x + cx, y + cy}, bottom_right);
    FillRect({x, y + cy - 1, x + cx, y + cy}, bottom_right);
}

void Canvas::SetPixel(int x, int y, Colour colour) { FillRect({x, y, x + 1, y + 1}, colour); }

void Canvas::Line(int x0, int y0, int x1, int y1, Colour colour) {
    // Bresenham's algorithm along the major axis; at an exact half the line
    // keeps its minor coordinate. Step i is on the minor coordinate
    // ceil((2 minor i - major) / (2 major)) from the start, so only the steps
    // whose major coordinate lies on the canvas are visited: a line of any
    // length costs what its visible part does.
    const int64_t dx = std::abs(int64_t{x1} - x0), dy = std::abs(int64_t{y1} - y0);
    const bool x_major = dx >= dy;
    const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
    // With the end point left out, a line of no length has no pixels; returning here also keeps
    // the division by major below from dividing by zero.
    if (major == 0) return;
    const int64_t major_from = x_major ? x0 : y0, minor_from = x_major ? y0 : x0;
    const int major_step = (x_major ? x0 < x1 : y0 < y1) ? 1 : -1;
    const int minor_step = (x_major ? y0 < y1 : x0 < x1) ? 1 : -1;
    const int64_t size = x_major ? width_ : height_;
    // The steps i (0 to major - 1, the end point left out) that land on 0 to size - 1.
    int64_t first = major_step > 0 ? -major_from : major_from - (size - 1);
    // From -150 to 150 on a canvas 20 wide, first is 150 and last 169, the steps that land on x 0
    // to 19.
    int64_t last = major_step > 0 ? size - 1 - major_from : major_from;
    // Limits the range to steps the line has. If it misses the canvas along this axis, first ends
    // up above last and the loop does not run.
    first = std::max<int64_t>(first, 0);
    last = std::min(last, major - 1);
    for (int64_t i = first; i <= last; ++i) {
        // Adding major - 1 before the division rounds the formula above up. From (0, 0) to (4, 2),
        // steps 1, 2 and 3 give 7 / 8 = 0, 11 / 8 = 1 and 15 / 8 = 1. The product of two lengths
        // near 2^32 does not fit 64 bits, hence the 128-bit type.
        const auto j = static_cast<int64_t>((__int128{2} * minor * i + major - 1) / (__int128{2} * major));
        const int64_t along = major_from + major_step * i, across = minor_from + minor_step * j;
        // The step range is clipped on the major axis only, so the other coordinate is tested
        // here, before it is narrowed to int.
        if (across < 0 || across >= (x_major ? height_ : width_)) continue;
        if (x_major)
            SetPixel(static_cast<int>(along), static_cast<int>(across), colour);
        else
            SetPixel(static_cast<int>(across), static_cast<int>(along), colour);
    }
}

// Two equal points give equal angles, which Pie takes as the whole ellipse.
void Canvas::Ellipse(const Rect &box, Colour colour) { Pie(box, 0, 0, 0, 0, colour); }

void Canvas::Pie(const Rect &box, int x0, int y0, int x1, int y1, Colour colour) {
    // The filled area of a shape without an outline ends one pixel short of
    // its box on the right and at the bottom.
    const double rx = (box.width() - 1) / 2.0, ry = (box.height() - 1) / 2.0;
    // A box one pixel wide or high has a zero radius, which would be divided by below and would
    // put the context into an error state when used as a scale.
    if (rx <= 0 || ry <= 0) return;
    const double cx = box.left + rx, cy = box.top + ry;
    // Dividing by the radii takes the points into the space where the ellipse is a unit circle, so
    // these angles match the ones the arc uses under the scale below.
    const double from = std::atan2((y0 - cy) / ry, (x0 - cx) / rx), to = std::atan2((y1 - cy) / ry, (x1 - cx) / rx);
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    if (from == to) {
        cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    } else {
        // Counterclockwise on a screen whose y grows downwards is the
        // decreasing direction of cairo's angles.
        cairo_move_to(cr_, 0, 0);
        // Cairo lowers the end angle by whole turns until it is below the start, so a sector may
        // cross the place where atan2 jumps from -pi to pi.
        cairo_arc_negative(cr_, 0, 0, 1, from, to);
        cairo_close_path(cr_);
    }
    // Points enter the path already transformed, and the path is not part of the saved state, so
    // the fill below keeps its shape without the scale.
    cairo_restore(cr_);
    SetColour(cr_, colour);
    cairo_fill(cr_);
}

void Canvas::FillPolygon(const std::vector<std::pair<int, int>> &corners, Colour colour) {
    // Fewer than three corners enclose no area.
    if (corners.size() < 3) return;
    for (const auto &[x, y] : corners) cairo_line_to(cr_, x + 0.5, y + 0.5);
    cairo_close_path(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    SetColour(cr_, colour);
    cairo_fill(cr_);
}

Canvas::Extent Canvas::TextExtent(const std::string &face, int pixel_size, const std::string &text) const {
    return TextExtent(CanvasFont{face, pixel_size}, text);
}

Canvas::Extent Canvas::TextExtent(const CanvasFont &font, const std::string &text) const {
    PangoLayout *layout = MakeLayout(cr_, font, text);
    Extent extent;
    pango_layout_get_pixel_size(layout, &extent.width, &extent.height);
    g_object_unref(layout);
    return extent;
}

int Canvas::TextHeight(const std::string &face, int pixel_size, const std::string &text) const {
    return TextExtent(face, pixel_size, text).height;
}

void Canvas::DrawCentredText(const Rect &r, const std::string &text, const CanvasFont &font, Colour foreground,
                             Colour background) {
    PangoLayout *layout = MakeLayout(cr_, font, text);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    // Text larger than the rectangle gives a negative offset and starts outside it: a width of 15
    // in 10 starts at -2. The clip below cuts what sticks out.
    const int x = r.left + (r.width() - width) / 2, y = r.top + (r.height() - height) / 2;
    cairo_save(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
    FillRect({x, y, x + width, y + height}, background);
    // The background fill changed the source colour, so the text colour has to be set after it.
    SetColour(cr_, foreground);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    g_object_unref(layout);
}

// The source's pixel (0, 0) lands on (x, y), and whatever falls outside this canvas is cut off.
// The context holds its own reference to the source image until another source is set, so the
// source canvas may be destroyed after the call.
void Canvas::CopyFrom(const Canvas &source, int x, int y) {
    cairo_surface_flush(source.surface_);
    cairo_set_source_surface(cr_, source.surface_, x, y);
    cairo_rectangle(cr_, x, y, source.width_, source.height_);
    cairo_fill(cr_);
}

bool Canvas::WritePng(const std::string &path) const {
    cairo_surface_flush(surface_);
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// The pointer belongs to the surface and ends with the canvas. After further drawing, call this
// again so that pending work is flushed before the bytes are read.
const unsigned char *Canvas::Data() const {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

int Canvas::Stride() const { return cairo_image_surface_get_stride(surface_); }

}  // namespace zelm::controls
