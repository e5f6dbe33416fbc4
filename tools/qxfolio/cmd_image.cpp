// qxfolio verbs on single images: info, convert, pages, stats and the image
// operations (one table entry each).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "binarize/qxmorphology.h"
#include "image/qxexception.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"
#include "imageio/qxresolution.h"
#include "imageio/qxusermessage.h"
#include "tools/qxfolio/commands.h"
#include "tools/qxfolio/qxbatch.h"
#include "tools/qxfolio/qximagefile.h"
#include "tools/qxfolio/qxsize.h"

namespace qxcli {

// Registers the qxfolio verbs that read images: info, convert, pages, stats, profile, histogram,
// and one verb for each entry of the operation table. addImageCommands appends a Command per verb
// that points at its run function, and gives each of them the --dpi option, which applyLoadOptions
// stores as the library's default load resolution. An operation's prepare step parses that verb's
// own arguments into a Transform closure before any file is read. runOperation then applies the
// closure to a single IN/OUT pair, or passes it to runImageBatch for the --out DIR form. Info and
// pages read a multi-page file in one qxVisitPages pass, and library exceptions are rethrown as
// RunError with the path in front.
const Option kDpiOption{"--dpi", "", "N", "render PDF pages at N dots per inch (default 150)"};

// The defaults are changed only when --dpi is given. The whole options record is fetched and
// stored back, so every field other than dpi keeps its current value. The accepted range is 1 to
// 10000.
void applyLoadOptions(const Args& args) {
    if (!args.has("--dpi")) return;
    QxLoadOptions options = qxGetDefaultLoadOptions();
    options.dpi = args.real("--dpi", options.dpi, 1.0, 10000.0);
    qxSetDefaultLoadOptions(options);
}

namespace {

// ---- helpers --------------------------------------------------------------

QxImage toGrey(const QxImage& image) {
    // A 24-bit image is reduced to grey and a 1-bit image is expanded to grey. Any other depth is
    // returned unchanged, so an 8-bit grey image passes straight through.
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
    // Only 8-bit input makes the round trip through colour. A 24-bit image, or any other depth,
    // goes to the filter as it is.
    if (image.qxGetDepth() != 8) return filter(image);
    return QxBitsPerPixelConverter::qxDownscaleColor2Gray(filter(QxBitsPerPixelConverter::qxGray2Color(image)));
}

using Transform = std::function<QxImage(const QxImage&)>;

// The local adaptive rules, by option name. Sauvola's and Wolf's K is
// taken as users of other binarization tools type it (positive, about
// 0.2-0.5, threshold m (1 - K (1 - s / R))); the library's rules take k with
// Niblack's sign, so the library gets -K.
struct LocalRule {
    // The command-line flag that selects this rule. The count and lookup loops in binarize walk
    // these entries.
    const char* option;
    // The library's local-threshold method code, passed on unchanged to
    // qxDownscaleGray2Binary_niblack.
    int32_t method;
    // When true, the user's K must lie in 0..100 and is negated before use. When false, K may be
    // anywhere in -100..100 and is passed as given.
    bool positiveK;
};
// The lookup in binarize returns on the first matching flag. Exactly one flag is allowed, so the
// order of these entries does not change the result.
constexpr LocalRule kLocalRules[] = {{"--niblack", QX_NIBLACK, false},
                                     {"--sauvola", QX_SAUVOLA, true},
                                     {"--wolf", QX_WOLF_JOLION, true},
                                     {"--modified", QX_MODIFIED_NIBLACK, false}};

// First checks that exactly one threshold flag is present, then builds a closure that holds only
// the parsed numbers. For example, "--global 100 --sauvola 0.3" counts 2 and is refused, and so is
// giving no flag at all (a count of 0).
Transform binarize(const Args& args) {
    int given = int(args.has("--global")) + int(args.has("--percent"));
    for (const LocalRule& rule : kLocalRules) given += int(args.has(rule.option));
    if (given != 1) {
        throw UsageError("give exactly one of --global T, --percent P, --niblack K, --sauvola K, --wolf K "
                         "and --modified K");
    }
    // This check runs after the count check, so by now exactly one rule is present. --global-stats
    // is refused only when that rule is --global or --percent.
    if (args.has("--global-stats") && (args.has("--global") || args.has("--percent"))) {
        throw UsageError("--global-stats goes with --niblack, --sauvola, --wolf or --modified");
    }
    for (const LocalRule& rule : kLocalRules) {
        if (!args.has(rule.option)) continue;
        // For "--sauvola 0.3" the library receives k = -0.3. For "--niblack -0.2" it receives -0.2
        // unchanged. The 0.0 default is never used, because has() was already checked.
        const double k = rule.positiveK ? -args.real(rule.option, 0.0, 0.0, 100.0)
                                        : args.real(rule.option, 0.0, -100.0, 100.0);
        const bool globalStats = args.has("--global-stats");
        const int32_t method = rule.method;
        // The values are captured by copy, so the transform does not depend on args after prepare
        // returns. This matters for batch runs, which call it once per file.
        return [method, k, globalStats](const QxImage& image) {
            return QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(toGrey(image), method, k, globalStats);
        };
    }
    if (args.has("--global")) {
        // The default of 127 is never reached, because --global is present on this path.
        // Out-of-range values are handled by args.integer's 0..255 limits.
        const auto t = static_cast<int32_t>(args.integer("--global", 127, 0, 255));
        return [t](const QxImage& image) {
            return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(toGrey(image), t);
        };
    }
    // This line is reached only when --percent is the single threshold flag given.
    const auto p = static_cast<int32_t>(args.integer("--percent", 50, 0, 100));
    return [p](const QxImage& image) {
        // Percent thresholding works on colour channels. Grey and 1-bit images are therefore
        // converted to colour first, and a 24-bit image is used as it is.
        const QxImage colour =
            image.qxGetDepth() == 24 ? image : QxBitsPerPixelConverter::qxConvertImage(image, QX_COLOR);
        return QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(colour, p);
    };
}

// Maps the word to the direction code that qxFlipImage takes: 1 for h, 2 for v. Matching is exact,
// so "H" or "horizontal" is refused.
int32_t flipDirection(const std::string& word) {
    if (word == "h") return 1;
    if (word == "v") return 2;
    throw UsageError("flip direction must be h (left-right) or v (upside down), not '" + word + "'");
}

// A width or height must lie between 1 and 2^30. The message names the argument by `what`.
int32_t side(const std::string& text, const char* what) {
    return static_cast<int32_t>(parseInteger(text, what, 1, 1 << 30));
}

// Unlike side, this allows 0, so a crop may start at the image's left or top edge.
int32_t coordinate(const std::string& text, const char* what) {
    return static_cast<int32_t>(parseInteger(text, what, 0, 1 << 30));
}

// A single option definition shared by erode, dilate, blur and sharpen.
const Option kIterations{"--iterations", "-n", "N", "passes (default 1)"};

// The default is 1. Zero passes are accepted, and the upper limit is 1000.
int32_t iterations(const Args& args) { return static_cast<int32_t>(args.integer("--iterations", 1, 0, 1000)); }

// ---- the operation table ----------------------------------------------------
//
// Each entry becomes the verb "NAME IN OUT EXTRA...". Its `prepare` reads
// the arguments (so a wrong command line is refused before any file is
// touched) and returns the operation; IN is then loaded, the operation
// applied and the result saved to OUT in the format of its extension.

struct Operation {
    // The verb name. Only "resize" is special-cased, in optionalExtras and operationDetails.
    std::string name;
    std::vector<std::string> extra;  // positional names after IN OUT
    // The one-line help text for the verb.
    std::string summary;
    // Options specific to this verb. addImageCommands appends the save, batch and --dpi options.
    std::vector<Option> options;
    // Receives the parsed arguments and the positional extras: those after IN OUT in the single
    // form, or the last extra.size() in the batch form. It throws UsageError on bad input.
    std::function<Transform(const Args&, const std::vector<std::string>&)> prepare;
};

// resize also takes the two numbers "W H" of its first form (single file only).
std::size_t optionalExtras(const Operation& op) { return op.name == "resize" ? 1 : 0; }

// Only resize has extra help text. Every other verb gets an empty string, which addImageCommands
// checks before adding its separator.
std::string operationDetails(const Operation& op) {
    if (op.name != "resize") return "";
    return "SIZE is one of:\n"
           "  P%        both sides scaled by P per cent (50%, 12.5%)\n"
           "  W         width W, the height keeping the aspect ratio\n"
           "  xH        height H, the width keeping the aspect ratio\n"
           "  WxH       the largest size inside W x H keeping the aspect ratio\n"
           "  WxH!      exactly W x H (so is 'IN OUT W H', two numbers)\n"
           "Sides kept by the aspect ratio are rounded to the nearest pixel, never below 1.";
}

// Builds a fresh table on each call. The order of the entries is the order in which the verbs are
// appended to the command table.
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
          {"--sauvola", "", "K", "local threshold m (1 - K (1 - s / 128)), K >= 0 (about 0.2-0.5)"},
          {"--wolf", "", "K", "Wolf-Jolion local threshold, K >= 0 (about 0.2-0.5)"},
          {"--modified", "", "K", "Niblack with the page-histogram heuristics (K about -0.2)"},
          {"--global-stats", "", "", "local rules: use the page's statistics as well"}},
         [](const Args& a, const V&) { return binarize(a); }},
        {"resize", {"SIZE"}, "Scale to SIZE (bilinear): 50%, 800 (width), x600 (height), 800x600 (fit inside).", {},
         [](const Args&, const V& x) -> Transform {
             // Two extras can occur only in the single-file form "resize IN OUT 800 600", through
             // the extra slot that optionalExtras grants. The batch form always passes exactly one
             // extra, which goes to TargetSize::parse.
             const TargetSize size =
                 x.size() == 2 ? TargetSize::exact(side(x[0], "W"), side(x[1], "H")) : TargetSize::parse(x[0]);
             // Forms that keep the aspect ratio depend on each source's dimensions, so apply runs
             // per image and writes the target into w and h.
             return [size](const QxImage& im) {
                 int32_t w = 0, h = 0;
                 size.apply(im.qxGetWidth(), im.qxGetHeight(), w, h);
                 return im.qxResizeImage(w, h);
             };
         }},
        {"rotate", {"DEG"}, "Rotate by DEG degrees about the centre onto a white canvas.", {},
         [](const Args&, const V& x) -> Transform {
             // Any real number within ±1e6 is accepted, including a negative angle or one beyond
             // 360.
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
             // The offsets and sizes are only range-checked here, not against the image's actual
             // dimensions.
             const int32_t cx = coordinate(x[0], "X"), cy = coordinate(x[1], "Y");
             const int32_t w = side(x[2], "W"), h = side(x[3], "H");
             return [=](const QxImage& im) { return im.qxSubImage(cx, cy, w, h); };
         }},
        {"erode", {}, "Shrink the black regions of a 1-bit image (4-neighbourhood).", {kIterations},
         [](const Args& a, const V&) -> Transform {
             // The pass count is read in prepare, so a bad -n is refused before any image is
             // loaded.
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
                 // An 8-bit grey image goes through convolveAnyDepth's colour round trip. Other
                 // depths reach qxBlur directly.
                 return convolveAnyDepth(im, [n](const QxImage& c) { return QxMorphology::qxBlur(c, n); });
             };
         }},
        {"sharpen", {}, "Sharpen a grey or colour image with a 5 x 5 mask.", {kIterations},
         [](const Args& a, const V&) -> Transform {
             const int32_t n = iterations(a);
             return [n](const QxImage& im) {
                 // This has the same depth handling as blur. Only the library filter differs.
                 return convolveAnyDepth(im, [n](const QxImage& c) { return QxMorphology::qxSharpen(c, n); });
             };
         }},
        {"negate", {}, "The negative: every byte v becomes 255 - v (1-bit: every bit flipped).", {},
         [](const Args&, const V&) -> Transform { return [](const QxImage& im) { return im.qxReverseImage(); }; }},
        {"normalize", {}, "Stretch the values to the full 0..255 range (min-max, over the whole image).", {},
         [](const Args&, const V&) -> Transform {
             // This verb takes no arguments. The closure calls the image's own normalization.
             return [](const QxImage& im) { return im.qxNormalizeImage(); };
         }},
        {"polar", {}, "Unwrap the page around its ink centroid: columns are angles, rows radii.",
         {{"--corners", "", "", "radius to the farthest corner (default: to the farthest ink)"}},
         [](const Args& a, const V&) -> Transform {
             // The flag is read once in prepare and copied into the closure.
             const bool corners = a.has("--corners");
             return [corners](const QxImage& im) { return im.qxPolarImage(corners); };
         }},
        {"contour", {}, "The outlines of the black regions of a black-and-white image (8-bit result).", {},
         [](const Args&, const V&) -> Transform { return [](const QxImage& im) { return im.qxContourImage(); }; }},
        {"reduce-colours", {}, "Make a 24-bit image of at most 256 colours (six levels per channel when "
                               "the image has more).", {},
         [](const Args&, const V&) -> Transform {
             // A fresh closure is returned from prepare, and it has no parameters to capture.
             return [](const QxImage& im) { return QxBitsPerPixelConverter::qxReduceColors(im, nullptr); };
         }},
    };
}

// Appended to the detailed help of convert and of every operation verb.
const char* const kStdioNote =
    "IN may be - (standard input; the format is read from the content) and OUT may be -\n"
    "(standard output, with --format EXT).";

// "NAME IN OUT EXTRA..." on one image, or "NAME --out DIR INPUT... EXTRA..."
// on many (the operation's own arguments always come last).
int runOperation(const Operation& op, const Args& args) {
    // In the batch form, positional holds INPUT... followed by the extras. For "rotate --out d
    // a.png b.png 90": count 3, extras 1, the split is at index 2, inputs {a.png, b.png} and extra
    // {"90"}.
    const std::size_t count = args.positional.size(), extras = op.extra.size();
    // Save options are parsed before anything else, so a bad save option is refused before any
    // input is read.
    const SaveOptions save = saveOptions(args);
    if (args.has("--out")) {
        // At least one input must remain after the extras are taken off the end.
        if (count < extras + 1) throw UsageError("missing arguments");
        const auto split = args.positional.end() - static_cast<std::ptrdiff_t>(extras);
        const std::vector<std::string> inputs(args.positional.begin(), split);
        const Transform transform = op.prepare(args, std::vector<std::string>(split, args.positional.end()));
        return runImageBatch(op.name, inputs, args, save, transform);
    }
    // In the single form, crop needs exactly 6 arguments (IN OUT X Y W H). Resize accepts 3 or 4,
    // because of its optional extra.
    if (count < 2 + extras) throw UsageError("missing arguments");
    if (count > 2 + extras + optionalExtras(op)) throw UsageError("too many arguments");
    // These options only affect batch runs, so they are refused in the single form rather than
    // silently ignored.
    if (args.has("--jobs") || args.has("--quiet")) throw UsageError("--jobs and --quiet go with --out DIR");
    const std::vector<std::string> extra(args.positional.begin() + 2, args.positional.end());
    // The order is argument parsing, then the output check, then loading. A bad command line or
    // unusable OUT is therefore reported before IN is decoded.
    const Transform transform = op.prepare(args, extra);
    checkSaveTarget(args.positional[1], save);
    const QxImage source = loadImage(args.positional[0]);
    QxImage result;
    try {
        // A library failure inside the operation becomes a RunError such as "in.png: erode:
        // <reason>". Load and save errors are left to loadImage and saveImage.
        result = transform(source);
    } catch (const QxException& e) {
        throw RunError(args.positional[0] + ": " + op.name + ": " + qxUserText(e.what()));
    }
    saveImage(result, args.positional[1], save);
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

// %g gives at most six significant digits and drops trailing zeros, so 72.0 prints "72" and
// 299.9999 prints "300".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One output row of info: a single page of a single file.
struct PageInfo {
    // unit is "inch" or empty. Empty makes resolutionText print unknown or null.
    std::string file, format, unit;
    // page is the number reported by qxVisitPages, and pages is the file's total.
    int32_t page, pages, width, height, depth;
    double xResolution, yResolution;
    bool warning;  // decoded from damaged data
};

// Looks up the handler and the page count together. The count decides whether damage warnings name
// "path#page" or just "path". A null handler means no format recognized the file.
std::vector<PageInfo> describe(const std::string& path) {
    const QxBaseImage* handler = nullptr;
    int32_t pages = 0;
    try {
        handler = QxImageFactory::qxGetInstance()->qxFindImageObject(path.c_str());
        if (handler != nullptr) pages = handler->qxGetTotalPages(path.c_str());
    } catch (const QxException& e) {
        throw RunError(path + ": " + qxUserReason(path, e.what()));
    }
    if (handler == nullptr) throw RunError(path + ": " + qxUserReason(path, "not an image in any readable format"));
    std::vector<PageInfo> out;
    // One pass through the file: a multi-page handler walks its pages once.
    try {
        // The lambda returns true on every page, so all pages are visited. The callback may be
        // called zero times, which leaves an empty list and no output lines.
        handler->qxVisitPages(path.c_str(), [&](int32_t page, QxImage& image) {
            if (image.qxGetWarning()) warnDamaged(pages > 1 ? path + "#" + std::to_string(page) : path);
            // Only a resolution the file gave in an absolute unit is shown;
            // the model's defaults (200 for GIF and PNM, an aspect ratio) are not.
            out.push_back({path, handler->qxGetName(), qxHasAbsoluteResolution(image) ? "inch" : "", page, pages,
                           image.qxGetWidth(), image.qxGetHeight(), image.qxGetDepth(), image.qxGetXResolution(),
                           image.qxGetYResolution(), image.qxGetWarning()});
            return true;
        });
    } catch (const QxException& e) {
        throw RunError(path + ": " + qxUserText(e.what()));
    }
    return out;
}

// The resolution columns: x, y and unit, "unknown" (null in JSON) when the
// file gave no resolution in dots per inch.
std::string resolutionText(const PageInfo& p, bool json) {
    // An empty unit means the file gave no absolute resolution. All three columns are then
    // unknown, rather than printing the library's default numbers.
    if (p.unit.empty()) return json ? "\"xResolution\": null, \"yResolution\": null, \"unit\": null"
                                    : "unknown\tunknown\tunknown";
    if (json) {
        return "\"xResolution\": " + number(p.xResolution) + ", \"yResolution\": " + number(p.yResolution) +
               ", \"unit\": \"" + p.unit + "\"";
    }
    return number(p.xResolution) + "\t" + number(p.yResolution) + "\t" + p.unit;
}

// Each file that fails is reported on standard error, and the rest still run. The exit status is 1
// if any file failed. The JSON array is opened before the loop and every object after the first is
// preceded by a comma, so the output stays valid when some files fail.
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
                            "\"height\": %d, \"depth\": %d, %s, \"warning\": %s}",
                            first ? "" : ",", jsonString(p.file).c_str(), p.page, p.pages,
                            jsonString(p.format).c_str(), p.width, p.height, p.depth, resolutionText(p, true).c_str(),
                            p.warning ? "true" : "false");
            } else {
                std::printf("%s\t%d\t%d\t%s\t%d\t%d\t%d\t%s\n", p.file.c_str(), p.page, p.pages, p.format.c_str(),
                            p.width, p.height, p.depth, resolutionText(p, false).c_str());
            }
            // Set only after something has printed, so the comma and the closing layout depend on
            // whether any page was listed.
            first = false;
        }
    }
    // With no pages listed the output is "[]". Otherwise a newline comes before the closing
    // bracket.
    if (json) std::printf("%s]\n", first ? "" : "\n");
    return failures == 0 ? 0 : 1;
}

// ---- convert, pages, stats ----------------------------------------------------

int runConvert(const Args& args) {
    // 0 is the value when --page is absent. A given --page must be at least 1, so page > 0 means
    // it was set.
    const auto page = static_cast<int32_t>(args.integer("--page", 0, 1, 1 << 30));
    const SaveOptions options = saveOptions(args);
    if (args.has("--out")) {
        if (page > 0) throw UsageError("--page goes with one IN OUT, not with --out DIR");
        // The batch form applies an identity transform, so runImageBatch only reloads and re-saves
        // each input in the target format.
        return runImageBatch("convert", args.positional, args, options, [](const QxImage& im) { return im; });
    }
    if (args.positional.size() != 2) {
        throw UsageError(args.positional.size() < 2 ? "missing arguments" : "too many arguments");
    }
    if (args.has("--jobs") || args.has("--quiet")) throw UsageError("--jobs and --quiet go with --out DIR");
    checkSaveTarget(args.positional[1], options);
    // The page number goes to loadImage, which decodes that one page of a multi-page IN.
    saveImage(loadImage(args.positional[0], page), args.positional[1], options);
    return 0;
}

// The pages of a format the library reads but does not write (documents,
// JPEG 2000, WebP) are written as PNG unless --format says otherwise.
std::string defaultPageFormat(const std::string& extension) {
    // The comparison ignores case, so ".PDF" also maps to ".png". Any other extension is returned
    // unchanged, in its original case.
    static const char* const kReadOnly[] = {".pdf", ".jp2", ".j2k", ".j2c", ".jpc", ".webp"};
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* readOnly : kReadOnly) {
        if (lower == readOnly) return ".png";
    }
    return extension;
}

// The command table requires exactly one positional, so positional[0] always exists here.
int runPages(const Args& args) {
    namespace fs = std::filesystem;
    const std::string& in = args.positional[0];
    int32_t pages = 0;
    try {
        pages = QxImage::qxGetTotalPages(in.c_str());
    } catch (const QxException& e) {
        throw RunError(in + ": " + qxUserReason(in, e.what()));
    }
    // A count below 1 is treated the same as an unrecognized format.
    if (pages < 1) throw RunError(in + ": " + qxUserReason(in, "not an image in any readable format"));
    const fs::path source(in);
    // --format may be given with or without the dot: "tif" becomes ".tif". An input with no
    // extension and no --format produces page files without an extension.
    std::string ext = args.text("--format", defaultPageFormat(source.extension().string()));
    if (!ext.empty() && ext[0] != '.') ext = "." + ext;
    // The default folder is IN's folder. For a bare file name that is empty, so no folder is
    // created and the pages go to the current directory.
    const fs::path dir = args.text("--out", source.parent_path().string());
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw RunError(dir.string() + ": cannot create the folder: " + ec.message());
    }
    // Page numbers are zero-padded to the digit count of the total, so the names sort in page
    // order. With 120 pages, page 7 of scan.pdf becomes scan_page007.png.
    const int width = static_cast<int>(std::to_string(pages).size());
    // Pages are decoded in one pass (a save failure ends it as a RunError).
    try {
        QxImageFactory::qxGetInstance()->qxVisitPages(in.c_str(), [&](int32_t page, QxImage& image) {
            if (image.qxGetWarning()) warnDamaged(pages > 1 ? in + "#" + std::to_string(page) : in);
            char number[16];
            std::snprintf(number, sizeof number, "%0*d", width, page);
            const fs::path out = dir / (source.stem().string() + "_page" + number + ext);
            saveImage(image, out.string());
            // Each written path goes to standard output as soon as it is saved, one per line.
            std::printf("%s\n", out.string().c_str());
            return true;
        });
    } catch (const QxException& e) {
        throw RunError(in + ": " + qxUserText(e.what()));
    }
    return 0;
}

// Statistics and centroid are each wrapped separately, and both are computed before any output. A
// failure therefore prints nothing to standard output.
int runStats(const Args& args) {
    const std::string& path = args.positional[0];
    const QxImage image = loadImage(path);
    QxImageStatistics s;
    try {
        s = image.qxGetStatistics();
    } catch (const QxException& e) {
        throw RunError(path + ": " + qxUserText(e.what()));
    }
    QxPoint centre;
    try {
        centre = image.qxCentroid();
    } catch (const QxException& e) {
        throw RunError(path + ": " + qxUserText(e.what()));
    }
    // A 24-bit image reports three channels and every other depth reports one. Only that many
    // entries of the statistics arrays are printed.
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
    // Only colour is converted. A 1-bit image keeps its depth here, unlike with toGrey.
    const QxImage image = loadImage(path);
    return image.qxGetDepth() == 24 ? toGrey(image) : image;
}

// "rows" asks qxProjectProfile for direction 1 and "cols" for 2. Any other word is refused before
// the file is loaded.
int runProfile(const Args& args) {
    const std::string& path = args.positional[0];
    const std::string& which = args.positional[1];
    if (which != "rows" && which != "cols") throw UsageError("profile direction must be rows or cols, not '" + which + "'");
    std::vector<int> sums;
    try {
        sums = measurable(path).qxProjectProfile(which == "rows" ? 1 : 2);
    } catch (const QxException& e) {
        throw RunError(path + ": " + qxUserText(e.what()));
    }
    // One line per index, starting at 0, with that row's or column's sum.
    for (std::size_t i = 0; i < sums.size(); ++i) std::printf("%zu\t%d\n", i, sums[i]);
    return 0;
}

int runHistogram(const Args& args) {
    const std::string& path = args.positional[0];
    std::vector<int> counts;
    try {
        counts = measurable(path).qxHistogramImage();
    } catch (const QxException& e) {
        throw RunError(path + ": " + qxUserText(e.what()));
    }
    // A 1-bit image has two bins, black and white.
    const int step = counts.size() == 2 ? 255 : 1;
    // With two bins, index 1 prints as 255, so the lines read 0 and 255.
    for (std::size_t i = 0; i < counts.size(); ++i) std::printf("%zu\t%d\n", i * step, counts[i]);
    return 0;
}

}  // namespace

// start records where this function's entries begin, so --dpi is added only to the commands
// registered here. In each entry, the two numbers are the minimum and maximum positional counts,
// and -1 means no upper limit.
void addImageCommands(std::vector<Command>& table) {
    const std::size_t start = table.size();
    table.push_back({"info", "FILE...",
                     "Describe every page of each file, one line per page.",
                     {{"--json", "", "", "print one JSON array of page objects instead"}},
                     1, -1, runInfo,
                     "Columns (tab-separated): file, page, pages, format, width, height, depth,\n"
                     "x resolution, y resolution, unit: dots per inch and \"inch\", or \"unknown\" in all\n"
                     "three (null in JSON) when the file gives no resolution in inches or centimetres.\n"
                     "A page decoded from damaged data is reported on standard error (\"warning\": true in --json)."});
    // --page comes first, followed by the shared save options and the batch options.
    std::vector<Option> convertOptions = {{"--page", "", "N", "take page N (from 1) of a multi-page file"}};
    for (const Option& o : saveOptionList()) convertOptions.push_back(o);
    for (const Option& o : batchOptionList()) convertOptions.push_back(o);
    table.push_back({"convert", "IN OUT", "Convert IN to the format of OUT's extension (or of --format).",
                     convertOptions, 1, -1, runConvert,
                     std::string(kStdioNote) +
                         "\nWith --out DIR: 'qxfolio convert --out DIR --format EXT INPUT...' converts every INPUT\n"
                         "(images, folders, @lists) on every core, as the batch form of the operations does."});
    table.push_back({"pages", "IN", "Split a multi-page file into one file per page, named STEM_pageNN.EXT.",
                     {{"--out", "", "DIR", "folder for the pages, created when missing (default: IN's folder)"},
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
    // Each operation becomes a verb whose usage line is "IN OUT" plus its extra names, for example
    // "IN OUT X Y W H" for crop.
    for (const Operation& op : operations()) {
        std::string extras;
        for (const std::string& e : op.extra) extras += " " + e;
        std::vector<Option> options = op.options;
        for (const Option& o : saveOptionList()) options.push_back(o);
        for (const Option& o : batchOptionList()) options.push_back(o);
        std::string details = operationDetails(op);
        // The blank line separates resize's SIZE help from the batch paragraph. Other verbs have
        // no prefix.
        if (!details.empty()) details += "\n\n";
        details += "With --out DIR: 'qxfolio " + op.name + " --out DIR INPUT..." + extras +
                   "' runs on every INPUT (an image,\n"
                   "a folder searched recursively, or @LIST, a file of paths relative to its own folder)\n"
                   "on every core and writes DIR/NAME (NAME relative to its folder argument; the extension\n"
                   "of --format when given). A file that fails is named with its reason and the rest go on\n"
                   "(exit status 1). Progress goes to standard error: a live line on a terminal, a line\n"
                   "every 10 s otherwise, none with --quiet.\n";
        details += kStdioNote;
        // The minimum of one input plus the extras fits the batch form. runOperation applies the
        // stricter single-form count itself.
        const int minimum = 1 + static_cast<int>(op.extra.size());
        // op is captured by copy, so each command keeps its own Operation after the temporary
        // vector from operations() is gone.
        table.push_back({op.name, "IN OUT" + extras, op.summary, options, minimum, -1,
                         [op](const Args& args) { return runOperation(op, args); }, details});
    }
    // Every verb here loads an image, so each takes the rendering resolution.
    for (std::size_t i = start; i < table.size(); ++i) table[i].options.push_back(kDpiOption);
}

}  // namespace qxcli
