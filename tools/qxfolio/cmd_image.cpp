// qxfolio verbs on single images: info, convert, pages, stats and the image
// operations (one table entry each).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "binarize/qxmorphology.h"
#include "image/qxexception.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"
#include "tools/qxfolio/commands.h"

namespace qxcli {

QxImage loadImage(const std::string& path, int32_t page) {
    try {
        if (page > 0) return QxImage::qxLoadImageAtPage(path.c_str(), page);
        QxImage image;
        image.qxLoadImage(path.c_str());
        return image;
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
}

const Option kDpiOption{"--dpi", "", "N", "render PDF pages at N dots per inch (default 150)"};

void applyLoadOptions(const Args& args) {
    if (!args.has("--dpi")) return;
    QxLoadOptions options = qxGetDefaultLoadOptions();
    options.dpi = args.real("--dpi", options.dpi, 1.0, 10000.0);
    qxSetDefaultLoadOptions(options);
}

void saveImage(const QxImage& image, const std::string& path) {
    try {
        image.qxSaveImage(path.c_str());
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
}

namespace {

// ---- helpers --------------------------------------------------------------

QxImage toGrey(const QxImage& image) {
    switch (image.qxGetDepth()) {
        case 24: return QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        case 1: return QxBitsPerPixelConverter::qxBinary2Gray(image);
        default: return image;
    }
}

// The convolutions work on colour planes; a grey image goes through colour
// and comes back (its three planes stay equal, so the mean is exact).
template <typename Filter>
QxImage convolveAnyDepth(const QxImage& image, Filter filter) {
    if (image.qxGetDepth() != 8) return filter(image);
    return QxBitsPerPixelConverter::qxDownscaleColor2Gray(filter(QxBitsPerPixelConverter::qxGray2Color(image)));
}

using Transform = std::function<QxImage(const QxImage&)>;

// The local adaptive rules, by option name.
struct LocalRule {
    const char* option;
    int32_t method;
};
constexpr LocalRule kLocalRules[] = {{"--niblack", QX_NIBLACK},
                                     {"--sauvola", QX_SAUVOLA},
                                     {"--wolf", QX_WOLF_JOLION},
                                     {"--modified", QX_MODIFIED_NIBLACK}};

Transform binarize(const Args& args) {
    int given = int(args.has("--global")) + int(args.has("--percent"));
    for (const LocalRule& rule : kLocalRules) given += int(args.has(rule.option));
    if (given != 1) {
        throw UsageError("give exactly one of --global T, --percent P, --niblack K, --sauvola K, --wolf K "
                         "and --modified K");
    }
    if (args.has("--global-stats") && (args.has("--global") || args.has("--percent"))) {
        throw UsageError("--global-stats goes with --niblack, --sauvola, --wolf or --modified");
    }
    for (const LocalRule& rule : kLocalRules) {
        if (!args.has(rule.option)) continue;
        const double k = args.real(rule.option, 0.0, -100.0, 100.0);
        const bool globalStats = args.has("--global-stats");
        const int32_t method = rule.method;
        return [method, k, globalStats](const QxImage& image) {
            return QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(toGrey(image), method, k, globalStats);
        };
    }
    if (args.has("--global")) {
        const auto t = static_cast<int32_t>(args.integer("--global", 127, 0, 255));
        return [t](const QxImage& image) {
            return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(toGrey(image), t);
        };
    }
    const auto p = static_cast<int32_t>(args.integer("--percent", 50, 0, 100));
    return [p](const QxImage& image) {
        const QxImage colour =
            image.qxGetDepth() == 24 ? image : QxBitsPerPixelConverter::qxConvertImage(image, QX_COLOR);
        return QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(colour, p);
    };
}

int32_t flipDirection(const std::string& word) {
    if (word == "h") return 1;
    if (word == "v") return 2;
    throw UsageError("flip direction must be h (left-right) or v (upside down), not '" + word + "'");
}

int32_t side(const std::string& text, const char* what) {
    return static_cast<int32_t>(parseInteger(text, what, 1, 1 << 30));
}

int32_t coordinate(const std::string& text, const char* what) {
    return static_cast<int32_t>(parseInteger(text, what, 0, 1 << 30));
}

const Option kIterations{"--iterations", "-n", "N", "passes (default 1)"};

int32_t iterations(const Args& args) { return static_cast<int32_t>(args.integer("--iterations", 1, 0, 1000)); }

// ---- the operation table ----------------------------------------------------
//
// Each entry becomes the verb "NAME IN OUT EXTRA...". Its `prepare` reads
// the arguments (so a wrong command line is refused before any file is
// touched) and returns the operation; IN is then loaded, the operation
// applied and the result saved to OUT in the format of its extension.

struct Operation {
    std::string name;
    std::vector<std::string> extra;  // positional names after IN OUT
    std::string summary;
    std::vector<Option> options;
    std::function<Transform(const Args&, const std::vector<std::string>&)> prepare;
};

std::vector<Operation> operations() {
    using V = std::vector<std::string>;
    return {
        {"grey", {}, "Bring the image to 8-bit grey (colour: mean of the three bytes; binary: 0/255).", {},
         [](const Args&, const V&) -> Transform { return toGrey; }},
        {"binarize", {}, "Make a 1-bit image: --global T sets pixels >= T (of the grey image) white; "
                         "--percent P thresholds each colour channel at P% of (min + max); the local "
                         "rules threshold each tile of the grey page from its mean and deviation.",
         {{"--global", "", "T", "global threshold 0..255 on the grey image"},
          {"--percent", "", "P", "percentage threshold 0..100 per colour channel"},
          {"--niblack", "", "K", "local threshold m + K s (K about -0.2)"},
          {"--sauvola", "", "K", "local threshold m (1 + K (1 - s / 128)) (K about 0.5)"},
          {"--wolf", "", "K", "Wolf-Jolion local threshold (K about 0.5)"},
          {"--modified", "", "K", "Niblack with the page-histogram heuristics (K about -0.2)"},
          {"--global-stats", "", "", "local rules: use the page's statistics as well"}},
         [](const Args& a, const V&) { return binarize(a); }},
        {"resize", {"W", "H"}, "Scale to W x H pixels (bilinear).", {},
         [](const Args&, const V& x) -> Transform {
             const int32_t w = side(x[0], "W"), h = side(x[1], "H");
             return [w, h](const QxImage& im) { return im.qxResizeImage(w, h); };
         }},
        {"rotate", {"DEG"}, "Rotate by DEG degrees about the centre onto a white canvas.", {},
         [](const Args&, const V& x) -> Transform {
             const double deg = parseReal(x[0], "DEG", -1e6, 1e6);
             return [deg](const QxImage& im) { return im.qxRotateImage(deg); };
         }},
        {"flip", {"h|v"}, "Mirror left-right (h) or upside down (v).", {},
         [](const Args&, const V& x) -> Transform {
             const int32_t direction = flipDirection(x[0]);
             return [direction](const QxImage& im) { return im.qxFlipImage(direction); };
         }},
        {"crop", {"X", "Y", "W", "H"}, "Cut out the W x H rectangle whose upper-left corner is (X, Y).", {},
         [](const Args&, const V& x) -> Transform {
             const int32_t cx = coordinate(x[0], "X"), cy = coordinate(x[1], "Y");
             const int32_t w = side(x[2], "W"), h = side(x[3], "H");
             return [=](const QxImage& im) { return im.qxSubImage(cx, cy, w, h); };
         }},
        {"erode", {}, "Shrink the black regions of a 1-bit image (4-neighbourhood).", {kIterations},
         [](const Args& a, const V&) -> Transform {
             const int32_t n = iterations(a);
             return [n](const QxImage& im) { return QxMorphology::qxErode(im, n); };
         }},
        {"dilate", {}, "Grow the black regions of a 1-bit image (4-neighbourhood).", {kIterations},
         [](const Args& a, const V&) -> Transform {
             const int32_t n = iterations(a);
             return [n](const QxImage& im) { return QxMorphology::qxDilate(im, n); };
         }},
        {"blur", {}, "Smooth a grey or colour image with a 5 x 5 mask.", {kIterations},
         [](const Args& a, const V&) -> Transform {
             const int32_t n = iterations(a);
             return [n](const QxImage& im) {
                 return convolveAnyDepth(im, [n](const QxImage& c) { return QxMorphology::qxBlur(c, n); });
             };
         }},
        {"sharpen", {}, "Sharpen a grey or colour image with a 5 x 5 mask.", {kIterations},
         [](const Args& a, const V&) -> Transform {
             const int32_t n = iterations(a);
             return [n](const QxImage& im) {
                 return convolveAnyDepth(im, [n](const QxImage& c) { return QxMorphology::qxSharpen(c, n); });
             };
         }},
        {"negate", {}, "The negative: every byte v becomes 255 - v (1-bit: every bit flipped).", {},
         [](const Args&, const V&) -> Transform { return [](const QxImage& im) { return im.qxReverseImage(); }; }},
        {"normalize", {}, "Stretch the values to the full 0..255 range (min-max, over the whole image).", {},
         [](const Args&, const V&) -> Transform {
             return [](const QxImage& im) { return im.qxNormalizeImage(); };
         }},
        {"polar", {}, "Unwrap the page around its ink centroid: columns are angles, rows radii.",
         {{"--corners", "", "", "radius to the farthest corner (default: to the farthest ink)"}},
         [](const Args& a, const V&) -> Transform {
             const bool corners = a.has("--corners");
             return [corners](const QxImage& im) { return im.qxPolarImage(corners); };
         }},
        {"contour", {}, "The outlines of the black regions of a black-and-white image (8-bit result).", {},
         [](const Args&, const V&) -> Transform { return [](const QxImage& im) { return im.qxContourImage(); }; }},
        {"reduce-colours", {}, "Make a 24-bit image of at most 256 colours (six levels per channel when "
                               "the image has more).", {},
         [](const Args&, const V&) -> Transform {
             return [](const QxImage& im) { return QxBitsPerPixelConverter::qxReduceColors(im, nullptr); };
         }},
    };
}

int runOperation(const Operation& op, const Args& args) {
    const std::vector<std::string> extra(args.positional.begin() + 2, args.positional.end());
    const Transform transform = op.prepare(args, extra);
    const QxImage source = loadImage(args.positional[0]);
    QxImage result;
    try {
        result = transform(source);
    } catch (const QxException& e) {
        throw RunError(args.positional[0] + ": " + op.name + ": " + e.what());
    }
    saveImage(result, args.positional[1]);
    return 0;
}

// ---- info ---------------------------------------------------------------------

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

struct PageInfo {
    std::string file, format, unit;
    int32_t page, pages, width, height, depth;
    double xResolution, yResolution;
};

std::vector<PageInfo> describe(const std::string& path) {
    const QxBaseImage* handler = nullptr;
    int32_t pages = 0;
    try {
        handler = QxImageFactory::qxGetInstance()->qxFindImageObject(path.c_str());
        if (handler != nullptr) pages = handler->qxGetTotalPages(path.c_str());
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
    if (handler == nullptr) throw RunError(path + ": not an image in any readable format");
    std::vector<PageInfo> out;
    for (int32_t page = 1; page <= pages; ++page) {
        const QxImage image = loadImage(path, page);
        const bool noResolution = image.qxGetXResolution() <= 0 && image.qxGetYResolution() <= 0;
        out.push_back({path, handler->qxGetName(),
                       noResolution ? "none" : (image.qxIsResolutionInInches() ? "inch" : "cm"), page, pages,
                       image.qxGetWidth(), image.qxGetHeight(), image.qxGetDepth(), image.qxGetXResolution(),
                       image.qxGetYResolution()});
    }
    return out;
}

int runInfo(const Args& args) {
    const bool json = args.has("--json");
    int failures = 0;
    bool first = true;
    if (json) std::printf("[");
    for (const std::string& path : args.positional) {
        std::vector<PageInfo> pages;
        try {
            pages = describe(path);
        } catch (const RunError& e) {
            std::fprintf(stderr, "qxfolio info: %s\n", e.what());
            ++failures;
            continue;
        }
        for (const PageInfo& p : pages) {
            if (json) {
                std::printf("%s\n  {\"file\": %s, \"page\": %d, \"pages\": %d, \"format\": %s, \"width\": %d, "
                            "\"height\": %d, \"depth\": %d, \"xResolution\": %s, \"yResolution\": %s, "
                            "\"unit\": \"%s\"}",
                            first ? "" : ",", jsonString(p.file).c_str(), p.page, p.pages,
                            jsonString(p.format).c_str(), p.width, p.height, p.depth, number(p.xResolution).c_str(),
                            number(p.yResolution).c_str(), p.unit.c_str());
            } else {
                std::printf("%s\t%d\t%d\t%s\t%d\t%d\t%d\t%s\t%s\t%s\n", p.file.c_str(), p.page, p.pages,
                            p.format.c_str(), p.width, p.height, p.depth, number(p.xResolution).c_str(),
                            number(p.yResolution).c_str(), p.unit.c_str());
            }
            first = false;
        }
    }
    if (json) std::printf("%s]\n", first ? "" : "\n");
    return failures == 0 ? 0 : 1;
}

// ---- convert, pages, stats ----------------------------------------------------

int runConvert(const Args& args) {
    const auto page = static_cast<int32_t>(args.integer("--page", 0, 1, 1 << 30));
    saveImage(loadImage(args.positional[0], page), args.positional[1]);
    return 0;
}

// The pages of a format the library reads but does not write (documents,
// JPEG 2000, WebP) are written as PNG unless --format says otherwise.
std::string defaultPageFormat(const std::string& extension) {
    static const char* const kReadOnly[] = {".pdf", ".jp2", ".j2k", ".j2c", ".jpc", ".webp"};
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* readOnly : kReadOnly) {
        if (lower == readOnly) return ".png";
    }
    return extension;
}

int runPages(const Args& args) {
    namespace fs = std::filesystem;
    const std::string& in = args.positional[0];
    int32_t pages = 0;
    try {
        pages = QxImage::qxGetTotalPages(in.c_str());
    } catch (const QxException& e) {
        throw RunError(in + ": " + e.what());
    }
    if (pages < 1) throw RunError(in + ": not an image in any readable format");
    const fs::path source(in);
    std::string ext = args.text("--format", defaultPageFormat(source.extension().string()));
    if (!ext.empty() && ext[0] != '.') ext = "." + ext;
    const fs::path dir = args.text("--out", source.parent_path().string());
    const int width = static_cast<int>(std::to_string(pages).size());
    for (int32_t page = 1; page <= pages; ++page) {
        char number[16];
        std::snprintf(number, sizeof number, "%0*d", width, page);
        const fs::path out = dir / (source.stem().string() + "_page" + number + ext);
        saveImage(loadImage(in, page), out.string());
        std::printf("%s\n", out.string().c_str());
    }
    return 0;
}

int runStats(const Args& args) {
    const std::string& path = args.positional[0];
    const QxImage image = loadImage(path);
    QxImageStatistics s;
    try {
        s = image.qxGetStatistics();
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
    QxPoint centre;
    try {
        centre = image.qxCentroid();
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
    const int channels = image.qxGetDepth() == 24 ? 3 : 1;
    std::printf("channel\tmean\tmedian\tstddev\tskewness\tkurtosis\n");
    for (int c = 0; c < channels; ++c) {
        std::printf("%d\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\n", c, s.mean[c], s.median[c], s.standardDeviation[c],
                    s.skewness[c], s.kurtosis[c]);
    }
    std::printf("centroid\t%d\t%d\n", centre.x, centre.y);
    return 0;
}

// Colour pages are measured on their grey image; 1- and 8-bit as they are.
QxImage measurable(const std::string& path) {
    const QxImage image = loadImage(path);
    return image.qxGetDepth() == 24 ? toGrey(image) : image;
}

int runProfile(const Args& args) {
    const std::string& path = args.positional[0];
    const std::string& which = args.positional[1];
    if (which != "rows" && which != "cols") throw UsageError("profile direction must be rows or cols, not '" + which + "'");
    std::vector<int> sums;
    try {
        sums = measurable(path).qxProjectProfile(which == "rows" ? 1 : 2);
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
    for (std::size_t i = 0; i < sums.size(); ++i) std::printf("%zu\t%d\n", i, sums[i]);
    return 0;
}

int runHistogram(const Args& args) {
    const std::string& path = args.positional[0];
    std::vector<int> counts;
    try {
        counts = measurable(path).qxHistogramImage();
    } catch (const QxException& e) {
        throw RunError(path + ": " + e.what());
    }
    // A 1-bit image has two bins, black and white.
    const int step = counts.size() == 2 ? 255 : 1;
    for (std::size_t i = 0; i < counts.size(); ++i) std::printf("%zu\t%d\n", i * step, counts[i]);
    return 0;
}

}  // namespace

void addImageCommands(std::vector<Command>& table) {
    const std::size_t start = table.size();
    table.push_back({"info", "FILE...",
                     "Describe every page of each file, one line per page.",
                     {{"--json", "", "", "print one JSON array of page objects instead"}},
                     1, -1, runInfo,
                     "Columns (tab-separated): file, page, pages, format, width, height, depth,\n"
                     "x resolution, y resolution, unit (inch, cm or none)."});
    table.push_back({"convert", "IN OUT", "Convert IN to the format of OUT's extension.",
                     {{"--page", "", "N", "take page N (from 1) of a multi-page file"}}, 2, 2, runConvert, ""});
    table.push_back({"pages", "IN", "Split a multi-page file into one file per page, named STEM_pageNN.EXT.",
                     {{"--out", "", "DIR", "folder for the pages (default: IN's folder)"},
                      {"--format", "", "EXT", "format of the pages (default: IN's extension; PNG for PDF, "
                                              "JPEG 2000 and WebP, which are only read)"}},
                     1, 1, runPages, ""});
    table.push_back({"stats", "FILE",
                     "Mean, median, standard deviation, skewness and kurtosis per channel, and the ink centroid.",
                     {}, 1, 1, runStats, ""});
    table.push_back({"profile", "FILE rows|cols",
                     "Sum of the pixel values of each row (rows) or column (cols), one line each: index, sum.",
                     {}, 2, 2, runProfile, "Colour pages are measured on their grey image."});
    table.push_back({"histogram", "FILE", "Pixel count per value, one line each: value, count (1-bit: 0 and 255).",
                     {}, 1, 1, runHistogram, "Colour pages are counted on their grey image."});
    for (const Operation& op : operations()) {
        std::string synopsis = "IN OUT";
        for (const std::string& e : op.extra) synopsis += " " + e;
        const int count = 2 + static_cast<int>(op.extra.size());
        table.push_back({op.name, synopsis, op.summary, op.options, count, count,
                         [op](const Args& args) { return runOperation(op, args); }, ""});
    }
    // Every verb here loads an image, so each takes the rendering resolution.
    for (std::size_t i = start; i < table.size(); ++i) table[i].options.push_back(kDpiOption);
}

}  // namespace qxcli
