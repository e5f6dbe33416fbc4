// Binary erosion and dilation, and the 5 x 5 convolution of colour images.
#include "binarize/qxmorphology.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qxdepthdispatch.h"

namespace {
const char* const kQxModule = "qxmorphology";

// One pass over a 0/255 grey plane: a pixel of value `from` with a 4-neighbour
// of value `to` becomes `to`; every decision reads `src`.
void spreadPass(const unsigned char* src, unsigned char* dst, int32_t width, int32_t height,
                unsigned char from, unsigned char to) {
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* row = src + static_cast<std::size_t>(y) * width;
        unsigned char* out = dst + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const unsigned char v = row[x];
            out[x] = v;
            if (v != from) continue;
            if ((x > 0 && row[x - 1] == to) || (x + 1 < width && row[x + 1] == to) ||
                (y > 0 && row[x - width] == to) || (y + 1 < height && row[x + width] == to)) {
                out[x] = to;
            }
        }
    }
}

// Erosion (black 0 turns white 255) or dilation (the reverse) of a 1-bit
// image through grey.
QxImage spread(const QxImage& image, int32_t iterations, unsigned char from, unsigned char to) {
    // A source that is not 1-bit goes to qxBinary2Gray first, so its code 7 (or 5) is raised
    // before any work starts.
    if (image.qxGetDepth() != 1) {
        (void)QxBitsPerPixelConverter::qxBinary2Gray(image);  // its error for a source that is not 1-bit
    }
    // The worker runs on the 0/255 grey plane of the image, where spreadPass can compare whole
    // bytes instead of single bits.
    const auto worker = [&](const QxImage& grey) {
        const int32_t width = grey.qxGetWidth();
        const int32_t height = grey.qxGetHeight();
        // Each pass writes into a fresh buffer while reading the previous one. Working in place
        // would let a pixel changed in this pass spread again within the same pass. For example,
        // dilating one black pixel twice gives a plus of 5 and then a diamond of 13.
        QxImage current(grey);
        for (int32_t i = 0; i < iterations; ++i) {
            // The check sits inside the loop, so 0 or fewer iterations return the copy even
            // without data. The value of `from` picks the message: 0 means erosion.
            if (current.qxGetData() == nullptr) {
                QX_THROW(5, from == 0 ? "<QxMorphology::qxErode()> Image Data is NULL!"
                                      : "<QxMorphology::qxDilate()> Image Data is NULL!");
            }
            QxPixelBuffer out(qxAllocPixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)));
            spreadPass(current.qxGetData(), out.get(), width, height, from, to);
            current.qxSetData(std::move(out));
        }
        return current;
    };
    return qxApplyByDepth(image, worker, [&] { (void)QxBitsPerPixelConverter::qxBinary2Gray(image); });
}

// Convolves one 8-bit plane; the frame of `half` pixels stays 0.
QxImage convolvePlane(const QxImage& plane, const QxMorphology::Mask& mask, int32_t size, double weight) {
    const int32_t width = plane.qxGetWidth();
    const int32_t height = plane.qxGetHeight();
    const int32_t half = size / 2;
    // The plane is created without initialisation and zeroed, because the loops below never write
    // the frame of `half` pixels.
    QxImage out = QxImage::qxCreateForOverwrite(width, height, 8);
    std::memset(out.qxGetData(), 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const unsigned char* src = plane.qxGetData();
    unsigned char* dst = out.qxGetData();
    // Only pixels whose whole window lies inside the plane are computed. For a width of 4 with
    // size 5, x runs from 2 while below 2, so nothing is written and the plane stays black.
    for (int32_t y = half; y < height - half; ++y) {
        for (int32_t x = half; x < width - half; ++x) {
            double acc = 0.0;
            for (int32_t i = 0; i < size; ++i) {
                // `row` points to the left end of window row i. Only the top-left size x size
                // entries of the 5 x 5 mask are read.
                const unsigned char* row = src + static_cast<std::size_t>(y + i - half) * width + (x - half);
                for (int32_t j = 0; j < size; ++j) acc += row[j] * mask[i][j];
            }
            // For a flat plane of 100 under kBlurMask, acc is 100 x 179 and the weight is 179, so
            // the value stays 100.
            const double v = acc / weight;
            // Truncated toward zero, then clamped (NaN from a NaN mask gives 0).
            dst[static_cast<std::size_t>(y) * width + x] =
                v >= 255.0 ? 255 : (v > 0.0 ? static_cast<unsigned char>(static_cast<int32_t>(v)) : 0);
        }
    }
    return out;
}

QxImage repeatConvolve(const QxImage& image, const QxMorphology::Mask& mask, int32_t iterations) {
    // The copy lets 0 or fewer iterations return the source unchanged; every later pass replaces
    // `current` with a new image.
    QxImage current(image);
    for (int32_t i = 0; i < iterations; ++i) current = QxMorphology::qxConvolve(current, mask, 5);
    return current;
}
}  // namespace

// Its entries sum to 179, the divisor qxConvolve uses, so flat areas keep their value.
const QxMorphology::Mask QxMorphology::kBlurMask = {{0, 0, 1, 0, 0},
                                                     {0, 8, 21, 8, 0},
                                                     {1, 21, 59, 21, 1},
                                                     {0, 8, 21, 8, 0},
                                                     {0, 0, 1, 0, 0}};

// The sum is 299 - 120 = 179, the same as the blur, so flat areas keep their value while
// differences from the neighbours are amplified.
const QxMorphology::Mask QxMorphology::kSharpenMask = {{0, 0, -1, 0, 0},
                                                        {0, -8, -21, -8, 0},
                                                        {-1, -21, 299, -21, -1},
                                                        {0, -8, -21, -8, 0},
                                                        {0, 0, -1, 0, 0}};

QxImage QxMorphology::qxErode(const QxImage& image, int32_t iterations) { return spread(image, iterations, 0, 255); }

QxImage QxMorphology::qxDilate(const QxImage& image, int32_t iterations) { return spread(image, iterations, 255, 0); }

QxImage QxMorphology::qxOpen(const QxImage&) { QX_THROW(3, "<QxMorphology::qxOpen()> Not Yet Implemented!"); }

QxImage QxMorphology::qxClose(const QxImage&) { QX_THROW(3, "<QxMorphology::qxClose()> Not Yet Implemented!"); }

QxImage QxMorphology::qxConvolve(const QxImage& image, const Mask& mask, int32_t size) {
    // The image is validated before the size, so a bad image reports its own error even when the
    // size is also wrong.
    if (image.qxGetData() == nullptr || image.qxGetDepth() != 24) {
        (void)image.qxGetChannelImage(0);  // its errors: code 5 or 7
    }
    if (size < 1 || size > 5 || size % 2 == 0) {
        QX_THROW(7, "<QxMorphology::qxConvolve()> Mask size must be 1, 3 or 5!");
    }
    // The weight sums only the entries in use. For size 3 on kSharpenMask it is -1 - 29 + 277 =
    // 247.
    double weight = 0.0;
    for (int32_t i = 0; i < size; ++i) {
        for (int32_t j = 0; j < size; ++j) weight += mask[i][j];
    }
    // The floor keeps a zero or negative sum from dividing by zero or flipping signs. For size 1
    // on either mask the weight of 0 becomes 1, and since mask[0][0] is 0 the result is all black.
    if (weight < 1.0) weight = 1.0;
    return qxApplyByDepth(
        image, [&](const QxImage& plane) { return convolvePlane(plane, mask, size, weight); },
        [&] { (void)image.qxGetChannelImage(0); });
}

QxImage QxMorphology::qxBlur(const QxImage& image, int32_t iterations) {
    return repeatConvolve(image, kBlurMask, iterations);
}

QxImage QxMorphology::qxSharpen(const QxImage& image, int32_t iterations) {
    return repeatConvolve(image, kSharpenMask, iterations);
}
