#ifndef QX_BENCH_QXBENCHPAGE_H
#define QX_BENCH_QXBENCHPAGE_H

#include <cstddef>

#include "bench/qxbencha4.h"
#include "image/qximage.h"

/// A page-like 8-bit image: white paper, bands of dark strokes, a little
/// noise (45 grey levels). The closed form is shared with the Python
/// baselines (resize_opencv.py) so every side times the same pixels.
inline void qxBenchFillPage(unsigned char* p, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const bool textLine = (y / 40) % 2 == 1;
        for (int x = 0; x < width; ++x) {
            const bool ink = textLine && ((x / 7 + y / 5) % 5 == 0);
            const int noise = (x * 31 + y * 17 + (x * y) % 7) % 20;
            p[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>((ink ? 30 : 235) + noise);
        }
    }
}

/// The A4 page of bench/qxbencha4.h as an 8-bit grey or 24-bit colour image.
inline QxImage qxBenchA4Page(int depth) {
    QxImage page = QxImage::qxCreateForOverwrite(kQxBenchA4Width, kQxBenchA4Height, depth);
    qxBenchFillA4(page.qxGetData(), page.qxGetRowBytes(), depth);
    return page;
}

#endif
