// Channels and colour spaces of QxImage: splitting a 24-bit image into byte
// planes and joining them, RGB <-> YCrCb (ITU-R BT.601 studio range) and
// RGB <-> HSV.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "image/qximage.h"

namespace {
const char* const kQxModule = "qximage";

}  // namespace

// ---------------------------------------------------------------------------
// Planes

QxImage QxImage::qxGetChannelImage(int32_t channel) const {
    if (data == nullptr) {
        QX_THROW(5, "<QxImage::qxGetChannelImage()> Image Data is NULL!");
    }
    if (head.depth != 24) {
        QX_THROW(7, "<QxImage::qxGetChannelImage()> Color image expected in QxImage::qxGetChannel!");
    }
    if (channel < 0 || channel > 2) {
        QX_THROW(10, "<QxImage::qxGetChannelImage()> channel is out of bounary in QxImage::qxGetChannel!");
    }
    QxImage plane = qxCreateForOverwrite(head.width, head.height, 8);
    const int32_t width = head.width;
    for (int32_t y = 0; y < head.height; ++y) {
        const unsigned char* src = data + static_cast<std::size_t>(y) * head.rowBytes + channel;
        unsigned char* dst = plane.data + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) dst[x] = src[3 * x];
    }
    return plane;
}

QxImage QxImage::qxMergeChannelImage(QxImage& plane0, QxImage& plane1, QxImage& plane2) {
    if (plane0.head.depth != 8 || plane1.head.depth != 8 || plane2.head.depth != 8) {
        QX_THROW(7, "<QxImage::qxMergeChannelImage()> Byte image expected in QxImage::qxMergeChannelImage!");
    }
    const int32_t width = plane0.head.width;
    const int32_t height = plane0.head.height;
    if (plane0.data == nullptr || plane1.data == nullptr || plane2.data == nullptr ||
        plane1.head.width != width || plane1.head.height != height || plane2.head.width != width ||
        plane2.head.height != height) {
        QX_THROW(7, "<QxImage::qxMergeChannelImage()> Three byte planes of equal size with data expected "
                    "in QxImage::qxMergeChannelImage!");
    }
    QxImage merged = qxCreateForOverwrite(width, height, 24);
    for (int32_t y = 0; y < height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        const unsigned char* s0 = plane0.data + at;
        const unsigned char* s1 = plane1.data + at;
        const unsigned char* s2 = plane2.data + at;
        unsigned char* dst = merged.data + at * 3;
        for (int32_t x = 0; x < width; ++x) {
            dst[3 * x] = s0[x];
            dst[3 * x + 1] = s1[x];
            dst[3 * x + 2] = s2[x];
        }
    }
    return merged;
}
