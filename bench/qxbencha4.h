#ifndef QX_BENCH_QXBENCHA4_H
#define QX_BENCH_QXBENCHA4_H

// The A4 page (300 dpi) of the conversion and binarization benchmarks, as a
// closed form with no dependency, so the baseline programs built against
// other libraries time the same pixels: paper, bands of dark strokes and a
// little noise per channel. convert_opencv.py and niblack_skimage.py repeat
// the same formula.

constexpr int kQxBenchA4Width = 2480;
constexpr int kQxBenchA4Height = 3508;

/// Channel `c` (0, 1 or 2) of pixel (x, y); channel 0 is also the grey page.
inline unsigned char qxBenchA4Sample(int x, int y, int c) {
    const bool ink = (y / 40) % 2 == 1 && (x / 7 + y / 5) % 5 == 0;
    const int base = ink ? 30 : 220;
    switch (c) {
        case 0: return static_cast<unsigned char>(base + (x * 31 + y * 17) % 30);
        case 1: return static_cast<unsigned char>(base + (x * 7 + y * 3) % 25);
        default: return static_cast<unsigned char>(base + (x + y * 13) % 35);
    }
}

/// Writes the page into rows of `rowBytes` bytes: 8-bit grey (channel 0)
/// or 24-bit colour.
inline void qxBenchFillA4(unsigned char* rows, long rowBytes, int depth) {
    const int channels = depth == 24 ? 3 : 1;
    for (int y = 0; y < kQxBenchA4Height; ++y) {
        unsigned char* p = rows + y * rowBytes;
        for (int x = 0; x < kQxBenchA4Width; ++x) {
            for (int c = 0; c < channels; ++c) *p++ = qxBenchA4Sample(x, y, c);
        }
    }
}

#endif
