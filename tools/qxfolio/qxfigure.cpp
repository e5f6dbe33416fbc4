// The confusion figure of `qxfolio report --png`: coloured cells with their
// row shares, class names on both axes, axis titles, a colour scale, the
// accuracy in the title and a legend for classes without test pages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/qxfolio/qxfont.h"
#include "tools/qxfolio/qxreport.h"

namespace qxcli {
namespace {

struct Rgb {
    unsigned char r, g, b;
};

const Rgb kWhite{255, 255, 255}, kInk{25, 25, 25}, kNoTests{205, 205, 205}, kFrame{90, 90, 90};

Rgb rampColour(double t) {
    unsigned char rgb[3];
    shareColour(t, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// Dark text on light cells, white on dark ones.
Rgb textOn(Rgb bg) { return 0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b < 140 ? kWhite : kInk; }

int textWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : (static_cast<int>(text.size()) * kGlyphAdvance - 1) * scale;
}

std::string shortened(const std::string& text, std::size_t most) {
    return text.size() <= most ? text : text.substr(0, most - 2) + "..";
}

class Canvas {
public:
    Canvas(int width, int height) : image(width, height, 24) {
        fill(0, 0, width, height, kWhite);
    }

    // Clipped to the canvas, so text near an edge cannot write past a row.
    void fill(int x0, int y0, int w, int h, Rgb c) {
        const int x1 = std::min(x0 + w, image.qxGetWidth()), y1 = std::min(y0 + h, image.qxGetHeight());
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        unsigned char* data = image.qxGetData();
        const std::ptrdiff_t stride = image.qxGetRowBytes();
        for (int y = y0; y < y1; ++y) {
            unsigned char* p = data + y * stride + 3 * x0;
            for (int x = x0; x < x1; ++x, p += 3) p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    }

    void frame(int x, int y, int w, int h, Rgb c) {
        fill(x, y, w, 1, c), fill(x, y + h - 1, w, 1, c);
        fill(x, y, 1, h, c), fill(x + w - 1, y, 1, h, c);
    }

    // Left to right, the glyphs' top row at y.
    void text(const std::string& s, int x, int y, int scale, Rgb c) {
        for (const char ch : s) {
            const unsigned char* rows = glyphRows(ch);
            for (int gy = 0; gy < kGlyphHeight; ++gy) {
                for (int gx = 0; gx < kGlyphWidth; ++gx) {
                    if (rows[gy] & (0x10 >> gx)) fill(x + gx * scale, y + gy * scale, scale, scale, c);
                }
            }
            x += kGlyphAdvance * scale;
        }
    }

    // Turned a quarter left, reading upwards from (x, bottom); the glyph
    // tops face left.
    void textUp(const std::string& s, int x, int bottom, int scale, Rgb c) {
        int along = 0;
        for (const char ch : s) {
            const unsigned char* rows = glyphRows(ch);
            for (int gy = 0; gy < kGlyphHeight; ++gy) {
                for (int gx = 0; gx < kGlyphWidth; ++gx) {
                    if (rows[gy] & (0x10 >> gx)) {
                        fill(x + gy * scale, bottom - (along + gx + 1) * scale, scale, scale, c);
                    }
                }
            }
            along += kGlyphAdvance;
        }
    }

    void centred(const std::string& s, int cx, int y, int scale, Rgb c) {
        text(s, cx - textWidth(s, scale) / 2, y, scale, c);
    }

    QxImage image;
};

// Two decimals, rounded half up from the four the text report prints, so
// 0.1250 shows as 0.13 just as 0.3750 shows as 0.38.
std::string shareText(double v) {
    if (v == 0) return "0";
    const long hundredths = (std::lround(v * 10000) + 50) / 100;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%ld.%02ld", hundredths / 100, hundredths % 100);
    return buf;
}

}  // namespace

// White through light blue to deep blue: even steps of share read as even
// steps of darkness.
void shareColour(double t, unsigned char rgb[3]) {
    static const double stops[][4] = {
        {0.00, 247, 251, 255}, {0.35, 158, 202, 225}, {0.70, 49, 130, 189}, {1.00, 8, 48, 107}};
    t = std::isnan(t) ? 0.0 : std::min(1.0, std::max(0.0, t));
    int s = 0;
    while (s < 2 && t > stops[s + 1][0]) ++s;
    const double u = (t - stops[s][0]) / (stops[s + 1][0] - stops[s][0]);
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<unsigned char>(std::lround(stops[s][c + 1] + u * (stops[s + 1][c + 1] - stops[s][c + 1])));
    }
}

QxImage drawConfusionFigure(const Evaluation& e, const Metrics& m) {
    const int k = static_cast<int>(e.classes());
    const int s = 2;                        // text scale
    const int lineH = kGlyphHeight * s;     // 18 px
    const int pad = 20, gap = 10;
    const int cell = std::max(28, std::min(80, 720 / std::max(k, 1)));
    const int valueScale = textWidth("0.00", 2) + 6 <= cell ? 2 : 1;

    std::vector<std::string> names;
    int nameW = 0;
    for (int i = 0; i < k; ++i) {
        names.push_back(shortened(e.label(i), 20));
        nameW = std::max(nameW, textWidth(names.back(), s));
    }
    // Column names lie flat when they all fit their cell, else turn upwards.
    const bool upright = nameW + 6 > cell;
    const int columnNamesH = upright ? nameW : lineH;

    char title[160];
    if (e.hasCounts() && m.tested > 0) {
        std::snprintf(title, sizeof title, "overall accuracy %.4f (%lld of %lld test pages)", m.overall,
                      static_cast<long long>(m.correct), static_cast<long long>(m.tested));
    } else if (std::isfinite(m.meanOfClasses)) {
        std::snprintf(title, sizeof title, "mean accuracy of the classes %.4f", m.meanOfClasses);
    } else {
        std::snprintf(title, sizeof title, "no test pages");
    }

    std::vector<std::string> untested;
    for (int i = 0; i < k; ++i) {
        if (!std::isfinite(e.shares[i][0])) untested.push_back(std::to_string(i + 1) + " " + e.label(i));
    }

    const int gridX = pad + lineH + gap + nameW + gap;
    const int gridY = pad + 3 * kGlyphHeight + 2 * gap;
    const int grid = k * cell;
    const int barX = gridX + grid + 3 * gap, barW = 20;
    const std::string scaleTitle = "share of the actual class";
    const int barH = std::max(grid, textWidth(scaleTitle, s) + 20);
    const int scaleTitleX = barX + barW + 6 + textWidth("0.00", s) + gap;
    const int width = std::max(scaleTitleX + lineH + pad, textWidth(title, s) + 2 * pad);
    const int axisY = gridY + grid + gap + columnNamesH + gap;

    // The legend wraps its class list at the figure's width.
    std::vector<std::string> legend;
    if (!untested.empty()) {
        const int swatch = lineH + gap;
        std::string line = "no test pages:";
        for (const std::string& name : untested) {
            const std::string next = line + (line.back() == ':' ? " " : ", ") + name;
            if (textWidth(next, s) + swatch + 2 * pad > width && line.size() > 14) {
                legend.push_back(line + ",");
                line = name;
            } else {
                line = next;
            }
        }
        legend.push_back(line);
    }
    const int legendY = axisY + lineH + 2 * gap;
    const int below = legend.empty() ? axisY + lineH : legendY + static_cast<int>(legend.size()) * (lineH + 6);
    const int height = std::max(below, gridY + barH) + pad;

    Canvas c(width, height);
    const int titleScale = textWidth(title, 3) + 2 * pad <= width ? 3 : 2;
    c.centred(title, width / 2, pad + (3 - titleScale) * kGlyphHeight / 2, titleScale, kInk);

    for (int i = 0; i < k; ++i) {
        // Row names right-aligned against the grid, centred on their row.
        c.text(names[i], gridX - gap - textWidth(names[i], s), gridY + i * cell + (cell - 7 * s) / 2, s, kInk);
        const int colX = gridX + i * cell;
        if (upright) {
            // Hanging from the grid, as the row names stand against it.
            c.textUp(names[i], colX + (cell - 7 * s) / 2, gridY + grid + gap + textWidth(names[i], s), s, kInk);
        } else {
            c.centred(names[i], colX + cell / 2, gridY + grid + gap, s, kInk);
        }
        for (int j = 0; j < k; ++j) {
            const double v = e.shares[i][j];
            const int x = gridX + j * cell, y = gridY + i * cell;
            const Rgb bg = std::isfinite(v) ? rampColour(v) : kNoTests;
            c.fill(x, y, cell, cell, bg);
            if (std::isfinite(v)) {
                c.centred(shareText(v), x + cell / 2, y + (cell - 7 * valueScale) / 2, valueScale, textOn(bg));
            }
        }
    }
    // Thin white lines between the cells, and a frame.
    for (int i = 1; i < k; ++i) {
        c.fill(gridX + i * cell, gridY, 1, grid, kWhite);
        c.fill(gridX, gridY + i * cell, grid, 1, kWhite);
    }
    c.frame(gridX - 1, gridY - 1, grid + 2, grid + 2, kFrame);

    c.centred("predicted", gridX + grid / 2, axisY, s, kInk);
    c.textUp("actual", pad, gridY + grid / 2 + textWidth("actual", s) / 2, s, kInk);

    // The colour scale: 1 at the top, ticks every quarter.
    for (int y = 0; y < barH; ++y) c.fill(barX, gridY + y, barW, 1, rampColour(1.0 - double(y) / (barH - 1)));
    c.frame(barX - 1, gridY - 1, barW + 2, barH + 2, kFrame);
    for (int q = 0; q <= 4; ++q) {
        const int y = gridY + (barH - 1) * (4 - q) / 4;
        c.fill(barX + barW, y, 4, 1, kFrame);
        char tick[8];
        std::snprintf(tick, sizeof tick, "%.2f", q / 4.0);
        c.text(tick, barX + barW + 6, std::min(std::max(y - 7 * s / 2, 0), height - lineH), s, kInk);
    }

    c.textUp(scaleTitle, scaleTitleX, gridY + barH / 2 + textWidth(scaleTitle, s) / 2, s, kInk);

    for (std::size_t l = 0; l < legend.size(); ++l) {
        const int y = legendY + static_cast<int>(l) * (lineH + 6);
        if (l == 0) {
            c.fill(pad, y, lineH, lineH, kNoTests);
            c.frame(pad, y, lineH, lineH, kFrame);
        }
        c.text(legend[l], pad + lineH + gap, y + 2, s, kInk);
    }
    return std::move(c.image);
}

}  // namespace qxcli
