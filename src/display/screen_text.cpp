// The font reader. Every glyph leaves its rightmost column blank and its top or bottom row blank, so a
// cell's background can be told from those edges; the set pixels must then form exactly one glyph's
// pattern in one colour. Patterns are looked up in a table built once from the font.
#include "display/screen_text.h"

#include <algorithm>
#include <unordered_map>

#include "display/font.h"

namespace {

constexpr int CELL = 8;
constexpr uint8_t PATTERN_COLUMNS = 0xFE;  // columns 0..6; column 7 is the gap between glyphs
constexpr unsigned char FIRST_CODE = 0x20;
constexpr unsigned char SOLID_BLOCK = 0x7F;

// Codes a screen can show: text is upper-cased before it is drawn, so the lower-case shapes never appear;
// the solid block is the scroll bar's thumb, not text.
bool shown(unsigned char code) {
    return code > FIRST_CODE && !(code >= 'a' && code <= 'z') && code != SOLID_BLOCK;
}

const uint8_t* font_rows(unsigned char code) {
    return FONT_8X8 + FONT_HEADER_BYTES + (code - FONT_8X8[2]) * FONT_GLYPH_BYTES;
}

int set_pixels(unsigned char code) {
    int n = 0;
    for (int r = 0; r < CELL; ++r)
        n += __builtin_popcount(font_rows(code)[r] & PATTERN_COLUMNS);
    return n;
}

uint64_t pack(const uint8_t (&rows)[CELL]) {
    uint64_t key = 0;
    for (int r = 0; r < CELL; ++r)
        key = key << 8 | rows[r];
    return key;
}

const std::unordered_map<uint64_t, unsigned char>& patterns() {
    static const std::unordered_map<uint64_t, unsigned char> table = [] {
        std::unordered_map<uint64_t, unsigned char> t;
        const int count = FONT_8X8[3];
        for (int i = 0; i < count; ++i) {
            const unsigned char code = static_cast<unsigned char>(FONT_8X8[2] + i);
            if (!shown(code)) continue;
            uint8_t rows[CELL];
            for (int r = 0; r < CELL; ++r)
                rows[r] = font_rows(code)[r] & PATTERN_COLUMNS;
            t.emplace(pack(rows), code);
        }
        return t;
    }();
    return table;
}

struct Image {
    const uint16_t* pixels;
    int width, height;
    uint16_t at(int x, int y) const { return pixels[y * width + x]; }
};

// The cell's pattern against background bg: true with the glyph when the pixels that differ from bg are
// all one colour and form a glyph.
bool match(const Image& im, int x, int y, uint16_t bg, ScreenGlyph* out) {
    uint8_t rows[CELL] = {};
    bool any = false;
    uint16_t fg = 0;
    for (int r = 0; r < CELL; ++r)
        for (int c = 0; c < CELL - 1; ++c) {
            const uint16_t p = im.at(x + c, y + r);
            if (p == bg) continue;
            if (!any) {
                fg = p;
                any = true;
            } else if (p != fg) {
                return false;
            }
            rows[r] |= static_cast<uint8_t>(0x80 >> c);
        }
    if (!any) return false;
    // A span along the bottom row that goes on to the left, with background above it there too, is the
    // edge of a box or of an inverted run, not an underscore: a glyph's left neighbour has a blank column.
    if ((rows[CELL - 1] & 0x80) && x > 0 && im.at(x - 1, y + CELL - 1) == fg &&
        im.at(x - 1, y + CELL - 2) == bg)
        return false;
    const auto& table = patterns();
    const auto found = table.find(pack(rows));
    if (found == table.end()) return false;
    *out = ScreenGlyph{x, y, found->second, fg, bg};
    return true;
}

// Text drawn over graphics (the status line and the file name over the waveform) has no background of
// its own: the pixels of colour fg must form the glyph, and none may stand in the gap column.
bool match_over_graphics(const Image& im, int x, int y, uint16_t fg, ScreenGlyph* out) {
    uint8_t rows[CELL] = {};
    for (int r = 0; r < CELL; ++r)
        for (int c = 0; c < CELL - 1; ++c)
            if (im.at(x + c, y + r) == fg) rows[r] |= static_cast<uint8_t>(0x80 >> c);
    if ((rows[CELL - 1] & 0x80) && x > 0 && im.at(x - 1, y + CELL - 1) == fg &&
        im.at(x - 1, y + CELL - 2) != fg)
        return false;
    const auto& table = patterns();
    const auto found = table.find(pack(rows));
    if (found == table.end()) return false;
    *out = ScreenGlyph{x, y, found->second, fg, im.at(x + CELL - 1, y)};
    return true;
}

// Uniform colour of a run of pixels, or false.
bool uniform(const Image& im, int x, int y, int dx, int dy, int n, uint16_t* colour) {
    const uint16_t first = im.at(x, y);
    for (int i = 1; i < n; ++i)
        if (im.at(x + i * dx, y + i * dy) != first) return false;
    *colour = first;
    return true;
}

// The background is the colour of the blank right column, or of a blank top or bottom row when something
// else touches the cell's right edge (a cursor bar, the end of a filled tab).
bool read_cell(const Image& im, int x, int y, ScreenGlyph* out) {
    uint16_t edge = 0;
    if (uniform(im, x + CELL - 1, y, 0, 1, CELL, &edge)) {
        if (match(im, x, y, edge, out)) return true;
        for (int row : {0, CELL - 1}) {
            uint16_t bg = 0;
            if (uniform(im, x, y + row, 1, 0, CELL - 1, &bg) && bg != edge && match(im, x, y, bg, out))
                return true;
        }
    }
    // Over graphics: each colour of the cell that the gap column does not have may be the text's.
    uint16_t gap[CELL];
    int gaps = 0;
    for (int r = 0; r < CELL; ++r) {
        const uint16_t p = im.at(x + CELL - 1, y + r);
        if (gaps == 0 || gap[gaps - 1] != p) gap[gaps++] = p;
    }
    auto in_gap = [&](uint16_t p) {
        for (int i = 0; i < gaps; ++i)
            if (gap[i] == p) return true;
        return false;
    };
    uint16_t tried[3];
    int n = 0;
    for (int r = 0; r < CELL; ++r)
        for (int c = 0; c < CELL - 1; ++c) {
            const uint16_t p = im.at(x + c, y + r);
            if (in_gap(p)) continue;
            bool seen = false;
            for (int i = 0; i < n; ++i)
                seen = seen || tried[i] == p;
            if (seen) continue;
            if (n == 3) return false;  // too many colours for text over a plot
            tried[n++] = p;
            if (match_over_graphics(im, x, y, p, out)) return true;
        }
    return false;
}

}  // namespace

std::vector<ScreenGlyph> screen_text_glyphs(const uint16_t* pixels, int width, int height) {
    std::vector<ScreenGlyph> found;
    if (pixels == nullptr || width < CELL || height < CELL) return found;
    const Image im{pixels, width, height};
    std::vector<ScreenGlyph> candidates;
    for (int y = 0; y + CELL <= height; ++y)
        for (int x = 0; x + CELL <= width; ++x) {
            ScreenGlyph g;
            if (read_cell(im, x, y, &g)) candidates.push_back(g);
        }
    // Where cells overlap, one of them is the edge of something else (the top edge of an inverted run
    // reads as '_'). A glyph that shares its row with other glyphs is part of a text and wins, then the
    // glyph with more set pixels.
    std::vector<int> on_row(static_cast<size_t>(height), 0);
    for (const ScreenGlyph& g : candidates)
        ++on_row[static_cast<size_t>(g.y)];
    auto score = [&](const ScreenGlyph& g) {
        return (on_row[static_cast<size_t>(g.y)] > 1 ? 1000 : 0) + set_pixels(g.code);
    };
    std::vector<std::pair<int, size_t>> order;
    for (size_t i = 0; i < candidates.size(); ++i)
        order.emplace_back(-score(candidates[i]), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint8_t> taken(static_cast<size_t>(width) * static_cast<size_t>(height), 0);  // cells kept
    auto overlaps = [&](int x, int y) {
        for (int ty = std::max(0, y - CELL + 1); ty < std::min(height, y + CELL); ++ty)
            for (int tx = std::max(0, x - CELL + 1); tx < std::min(width, x + CELL); ++tx)
                if (taken[static_cast<size_t>(ty) * width + tx]) return true;
        return false;
    };
    for (const auto& [neg_score, i] : order) {
        const ScreenGlyph& g = candidates[i];
        if (overlaps(g.x, g.y)) continue;
        taken[static_cast<size_t>(g.y) * width + g.x] = 1;
        found.push_back(g);
    }
    std::sort(found.begin(), found.end(),
              [](const ScreenGlyph& a, const ScreenGlyph& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return found;
}

std::vector<ScreenTextRow> screen_text_rows(const uint16_t* pixels, int width, int height) {
    std::vector<ScreenTextRow> rows;
    for (const ScreenGlyph& g : screen_text_glyphs(pixels, width, height)) {
        // Glyphs arrive top to bottom and left to right: a new top row starts a new row of text.
        if (rows.empty() || rows.back().y != g.y) rows.push_back(ScreenTextRow{g.x, g.y, "", {}});
        ScreenTextRow& row = rows.back();
        if (!row.glyphs.empty()) {
            const int gap = g.x - (row.glyphs.back().x + CELL);
            if (gap > 0) row.text.append(static_cast<size_t>(std::max(1, (gap + CELL / 2) / CELL)), ' ');
        }
        row.text.push_back(static_cast<char>(g.code));
        row.glyphs.push_back(g);
    }
    return rows;
}

std::vector<std::string> screen_text_lines(const uint16_t* pixels, int width, int height) {
    std::vector<std::string> lines;
    for (ScreenTextRow& row : screen_text_rows(pixels, width, height))
        lines.push_back(std::move(row.text));
    return lines;
}

std::string screen_text_join(const std::vector<ScreenTextRow>& rows) {
    std::string out;
    for (const ScreenTextRow& row : rows) {
        if (!out.empty()) out += " | ";
        for (char c : row.text) {
            if (static_cast<unsigned char>(c) == SCREEN_TEXT_FOLDER)
                out += "\u25B8";
            else
                out += c;
        }
    }
    return out;
}
