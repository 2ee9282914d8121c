/*
 * Turns a font into semicolon-separated text and back, and into the pixel font a canvas takes.
 * Reading splits from the right, so the face may itself contain semicolons.
 */
#include "stock_font.h"

#include <charconv>
#include <cmath>

namespace zelm::controls {

std::string StockFont::ToText() const {
    char size[32];
    // to_chars writes the shortest form that reads back to the same double, so 12 points print as
    // "12".
    auto end = std::to_chars(size, size + sizeof size, points).ptr;
    return face + ';' + std::string(size, end) + ';' + (bold ? '1' : '0') + ';' + (italic ? '1' : '0');
}

std::optional<StockFont> StockFont::FromText(const std::string &text) {
    // The face comes first and may hold anything but the last three parts.
    const size_t italic_at = text.rfind(';');
    // Position 0 leaves no room for the earlier parts, and italic_at - 1 would wrap to npos and
    // search the whole text again.
    if (italic_at == std::string::npos || italic_at == 0) return std::nullopt;
    const size_t bold_at = text.rfind(';', italic_at - 1);
    if (bold_at == std::string::npos || bold_at == 0) return std::nullopt;
    const size_t size_at = text.rfind(';', bold_at - 1);
    if (size_at == std::string::npos) return std::nullopt;
    auto flag = [&](size_t from, size_t to) -> std::optional<bool> {
        const std::string part = text.substr(from, to - from);
        if (part == "0" || part == "1") return part == "1";
        return std::nullopt;
    };
    StockFont font;
    font.face = text.substr(0, size_at);
    const char *first = text.data() + size_at + 1, *last = text.data() + bold_at;
    auto [end, error] = std::from_chars(first, last, font.points);
    // The range test is negated so that NaN, which from_chars can parse, fails it too. Comparing
    // `end` refuses trailing characters, as in "12pt".
    if (error != std::errc() || end != last || !(font.points >= kMinFontPoints && font.points <= kMaxFontPoints))
        return std::nullopt;
    const auto bold = flag(bold_at + 1, italic_at), italic = flag(italic_at + 1, text.size());
    if (font.face.empty() || !bold || !italic) return std::nullopt;
    font.bold = *bold;
    font.italic = *italic;
    return font;
}

CanvasFont StockFont::ForCanvas() const {
    return {face, static_cast<int>(std::lround(points * 96 / 72)), bold, italic};
}

}  // namespace zelm::controls
