/*
 * Converts resolutions between pixels per metre and dots per inch, and tests whether an image
 * holds an absolute resolution or only an aspect ratio, for writers choosing what to store.
 */
#include "imageio/qxresolution.h"

#include <cmath>

#include "image/qximage.h"

namespace {
constexpr double kMetresPerInch = 0.0254;
}  // namespace

float qxDotsPerInchFromPerMetre(uint32_t perMetre) {
    const double exact = perMetre * kMetresPerInch;
    const double whole = std::round(exact);
    // 3779 gives 95.987, rounded to 96; 96 / 0.0254 is 3779.53, within 1, so 96 is returned. 3780
    // also gives 96.
    if (whole > 0 && std::fabs(whole / kMetresPerInch - perMetre) < 1.0) return static_cast<float>(whole);
    return static_cast<float>(exact);
}

uint32_t qxPerMetreFromDotsPerInch(float dotsPerInch) {
    const double perMetre = std::round(static_cast<double>(dotsPerInch) / kMetresPerInch);
    // The negated test also refuses NaN, which fails every comparison.
    if (!(perMetre > 0) || perMetre > 2147483647.0) return 0;
    return static_cast<uint32_t>(perMetre);
}

bool qxHasAbsoluteResolution(const QxImage& image) {
    return image.qxIsResolutionKnown() && image.qxIsResolutionInInches() && image.qxGetXResolution() > 0 &&
           image.qxGetYResolution() > 0;
}

bool qxHasAspectOnlyResolution(const QxImage& image) {
    // Unlike the absolute test, this one ignores the known flag.
    return !image.qxIsResolutionInInches() && image.qxGetXResolution() > 0 && image.qxGetYResolution() > 0;
}
