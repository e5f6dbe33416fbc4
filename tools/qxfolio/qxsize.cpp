/*
 * Turns a resize size written as text into a TargetSize, and later turns that into concrete output
 * dimensions for a given image. parse picks a Kind from the text's shape (a trailing %, an x or X,
 * a trailing !) and reads each side through side, which only accepts whole numbers from 1 to
 * kMaxSide. apply derives the missing or fitted sides with keepAspect, then rejects any side above
 * kMaxSide or any area above the image pixel limit.
 */
#include "tools/qxfolio/qxsize.h"

#include <algorithm>
#include <cmath>

#include "image/qximage.h"
#include "tools/qxfolio/qxcli.h"

namespace qxcli {
namespace {

constexpr int64_t kMaxSide = int64_t(1) << 30;

int32_t side(const std::string& text, const std::string& whole) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw UsageError("size '" + whole + "' must be P%, W, xH, WxH or WxH! (W, H whole numbers from 1)");
    }
    return static_cast<int32_t>(parseInteger(text, "a side of size '" + whole + "'", 1, kMaxSide));
}

// other * wanted / given, rounded to the nearest pixel, at least 1.
int64_t keepAspect(int64_t other, int64_t wanted, int64_t given) {
    // Adding given before dividing by 2*given rounds halves up: other 3, wanted 2, given 4 gives
    // (12+4)/8 = 2.
    return std::max<int64_t>(1, (2 * other * wanted + given) / (2 * given));
}

}  // namespace

TargetSize TargetSize::parse(const std::string& text) {
    TargetSize size;
    if (!text.empty() && text.back() == '%') {
        size.kind = Kind::Percent;
        size.percent = parseReal(text.substr(0, text.size() - 1), "the percentage of size '" + text + "'", 1e-6, 1e6);
        return size;
    }
    // Only the first x splits, so "800x600x" leaves "600x" for the height, which side rejects.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        size.kind = Kind::Width;
        size.width = side(text, text);
        return size;
    }
    if (x == 0) {
        size.kind = Kind::Height;
        size.height = side(text.substr(1), text);
        return size;
    }
    const bool bang = text.back() == '!';
    size.kind = bang ? Kind::Exact : Kind::Fit;
    size.width = side(text.substr(0, x), text);
    // The length drops the trailing '!' so the height text holds only digits.
    size.height = side(text.substr(x + 1, text.size() - x - 1 - (bang ? 1 : 0)), text);
    return size;
}

TargetSize TargetSize::exact(int32_t width, int32_t height) {
    TargetSize size;
    size.width = width;
    size.height = height;
    return size;
}

void TargetSize::apply(int32_t w0, int32_t h0, int32_t& outWidth, int32_t& outHeight) const {
    int64_t w = width, h = height;
    switch (kind) {
        case Kind::Percent:
            // Clamping to 1e15 keeps the value inside llround's range; the size check below
            // rejects anything that large.
            w = std::max<int64_t>(1, std::llround(std::min(w0 * percent / 100.0, 1e15)));
            h = std::max<int64_t>(1, std::llround(std::min(h0 * percent / 100.0, 1e15)));
            break;
        case Kind::Width: h = keepAspect(h0, width, w0); break;
        case Kind::Height: w = keepAspect(w0, height, h0); break;
        case Kind::Fit:
            // Fit the width; when the height then overflows, fit the height.
            h = keepAspect(h0, width, w0);
            // Image 500x1000 in box 800x600: the height becomes 1600, which is over 600, so the
            // result is 300x600.
            if (h > height) {
                h = height;
                w = std::min<int64_t>(width, keepAspect(w0, height, h0));
            }
            break;
        case Kind::Exact: break;
    }
    // The short-circuit leaves both sides at most 2^30 before multiplying, so the 64-bit product
    // cannot overflow.
    if (w > kMaxSide || h > kMaxSide || static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > qxGetMaxImagePixels()) {
        throw RunError("a resized image of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels is past the pixel limit (QX_MAX_PIXELS)");
    }
    outWidth = static_cast<int32_t>(w);
    outHeight = static_cast<int32_t>(h);
}

}  // namespace qxcli
