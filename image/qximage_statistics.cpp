// Whole-image statistics of QxImage.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "image/qximage.h"

namespace {
const char* const kQxModule = "qximage";

struct Moments {
    double mean = 0, median = 0, sd = 0, skew = 0, kurt = 0;
};

// Higher moments from the central sums; n >= 1.
void finish(Moments& m, double s2, double s3, double s4, int64_t n) {
    // Sample variance with an n - 1 divisor; a single pixel gives 0 instead of dividing by zero.
    const double variance = n > 1 ? s2 / static_cast<double>(n - 1) : 0.0;
    m.sd = std::pow(variance, 0.5);
    // Skewness and kurtosis divide population central moments by powers of the sample variance. A
    // constant channel has variance 0, so both quotients are 0 / 0 in double arithmetic.
    m.skew = (s3 / static_cast<double>(n)) / (m.sd * variance);
    m.kurt = (s4 / static_cast<double>(n)) / (variance * variance);
}

// The k-th smallest value (0-based) of a 256-bin histogram: the same element a
// sorted list of the bytes would hold.
int kthValue(const std::array<int64_t, 256>& hist, int64_t k) {
    int64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += hist[v];
        // Returns the first value whose running count passes k. With 2 zeros and 3 ones, k = 2
        // gives a count of 2 after value 0 (not above 2) and 5 after value 1, so the result is 1.
        if (seen > k) return v;
    }
    // Reached only when k is at least the number of counted pixels.
    return 255;
}

Moments byteChannel(const unsigned char* data, int32_t width, int32_t height, int32_t rowBytes,
                    int32_t step, int32_t channel) {
    const int64_t n = static_cast<int64_t>(width) * height;
    std::array<int64_t, 256> hist{};
    int64_t sum = 0;  // 64 bits: a 300-dpi page holds far more than 2^31 / 255 pixels
    for (int32_t y = 0; y < height; ++y) {
        // The channel offset selects one byte of each interleaved pixel; `step` then skips to the
        // same byte of the next pixel.
        const unsigned char* row = data + static_cast<std::size_t>(y) * rowBytes + channel;
        for (int32_t x = 0; x < width; ++x) ++hist[row[x * step]];
    }
    // The mean comes from the histogram, which counts each pixel once.
    for (int v = 0; v < 256; ++v) sum += hist[v] * v;

    Moments m;
    m.mean = static_cast<double>(sum) / static_cast<double>(n);
    // Central sums in pixel order, so the rounding is that of a plain pass.
    double s2 = 0, s3 = 0, s4 = 0;
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* row = data + static_cast<std::size_t>(y) * rowBytes + channel;
        for (int32_t x = 0; x < width; ++x) {
            const double d = row[x * step] - m.mean;
            const double d2 = d * d;
            s2 += d2;
            s3 += d2 * d;
            s4 += d2 * d2;
        }
    }
    // With even n the two middle values are averaged: n = 4 uses k = 2 and k = 1.
    m.median = (n % 2 == 1) ? kthValue(hist, n / 2)
                            : (kthValue(hist, n / 2) + kthValue(hist, n / 2 - 1)) / 2.0;
    finish(m, s2, s3, s4, n);
    return m;
}

Moments bitChannel(const unsigned char* data, int32_t width, int32_t height, int32_t rowBytes) {
    const int64_t n = static_cast<int64_t>(width) * height;
    auto forEachPixel = [&](auto&& visit) {
        for (int32_t y = 0; y < height; ++y) {
            const unsigned char* row = data + static_cast<std::size_t>(y) * rowBytes;
            // Bits are read from the most significant bit down, and a set bit counts as white
            // (255).
            for (int32_t x = 0; x < width; ++x) visit((row[x >> 3] & (0x80u >> (x & 7))) != 0);
        }
    };
    int64_t sum = 0;
    forEachPixel([&](bool white) { sum += white ? 255 : 0; });
    Moments m;
    m.mean = static_cast<double>(sum) / static_cast<double>(n);
    double s2 = 0, s3 = 0, s4 = 0;
    forEachPixel([&](bool white) {
        const double d = (white ? 255.0 : 0.0) - m.mean;
        const double d2 = d * d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    });
    // The median of a binary image is always reported as 0.
    m.median = 0;
    finish(m, s2, s3, s4, n);
    return m;
}

void store(QxImageStatistics& s, int k, const Moments& m) {
    s.mean[k] = m.mean;
    s.median[k] = m.median;
    s.standardDeviation[k] = m.sd;
    s.skewness[k] = m.skew;
    s.kurtosis[k] = m.kurt;
}
}  // namespace

QxImageStatistics QxImage::qxGetStatistics() const {
    if (data == nullptr || head.width <= 0 || head.height <= 0) {
        QX_THROW(5, "<QxImage::qxGetStatistics()> Image Data is NULL!");
    }
    if (head.depth != 1 && head.depth != 8 && head.depth != 24) {
        QX_THROW(11, "<QxImage::qxGetStatistics()> Unsupported depth " + std::to_string(head.depth) +
                         " (1, 8 or 24 expected)");
    }
    QxImageStatistics s{};
    if (head.depth == 1) {
        store(s, 0, bitChannel(data, head.width, head.height, head.rowBytes));
    } else {
        // The channel count is clamped to 1..3 and also serves as the byte step between pixels.
        const int32_t channels = head.channels < 1 ? 1 : (head.channels > 3 ? 3 : head.channels);
        for (int32_t k = 0; k < channels; ++k) {
            store(s, k, byteChannel(data, head.width, head.height, head.rowBytes, channels, k));
        }
    }
    // Binary and grey images fill channels 1 and 2 with the values of channel 0, so all three
    // slots hold the same values.
    if (head.depth == 1 || head.depth == 8) {
        for (int k = 1; k < 3; ++k) {
            s.mean[k] = s.mean[0];
            s.median[k] = s.median[0];
            s.standardDeviation[k] = s.standardDeviation[0];
            s.skewness[k] = s.skewness[0];
            s.kurtosis[k] = s.kurtosis[0];
        }
    }
    return s;
}
