#ifndef QX_FEATURES_QXLBPEXTRACTOR_H
#define QX_FEATURES_QXLBPEXTRACTOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "image/qximage.h"

/// 256-bin local binary pattern histograms of 8-bit grey images.
///
/// The code of an interior pixel has bit k set when neighbour k is >= the
/// centre; neighbours clockwise from the upper left: bit 0 (-1,-1), 1 (-1,0),
/// 2 (-1,+1), 3 (0,+1), 4 (+1,+1), 5 (+1,0), 6 (+1,-1), 7 (0,-1) as
/// (row, column) offsets. The first and last row and column are never
/// centres, so the counts sum to (rows - 2) x (columns - 2), and an image
/// with fewer than 3 rows or columns gives 256 zeros.
class QxLBPExtractor {
public:
    QxLBPExtractor() = default;

    /// Appends the plain-mode histogram of `image` (256 counts) to the
    /// member histogram and returns a copy of the whole member histogram.
    /// Throws code 5 for an image without data, code 7 for a depth other than 8.
    std::vector<int32_t> qxComputeHistogram(QxImage image);

    /// Writes the member histogram as "%d," items (no blanks, no line end),
    /// replacing the file atomically (QxAtomicFile: a temporary file beside
    /// it takes its place only once complete). Returns false when the file
    /// cannot be written, with errno saying why; whatever was there before
    /// is then left as it was and nothing new remains.
    bool qxWriteHistogram(const std::string& fileName) const;

    /// The text qxWriteHistogram writes for `counts`: "%d," per entry.
    static std::string qxHistogramText(const std::vector<int32_t>& counts);
    /// Replaces `fileName` by qxHistogramText(counts), as qxWriteHistogram
    /// does. Returns false (errno saying why) when it cannot be written.
    static bool qxWriteHistogramFile(const std::string& fileName, const std::vector<int32_t>& counts);
    /// Replaces `fileName` by `text` the same way (a temporary file renamed
    /// over it), for feature files of other layouts.
    static bool qxWriteTextFile(const std::string& fileName, const std::string& text);

    /// The core on an int32 grid of rows x columns, row-major. `interpolated`
    /// non-zero samples the diagonals bilinearly on the unit circle.
    static void qxLBPHistogram(const int32_t* pixels, int32_t rows, int32_t columns, int32_t* result,
                               int32_t interpolated);

    /// Plain-mode histogram straight from 8-bit rows (`stride` bytes apart);
    /// the same counts as qxLBPHistogram on the widened values.
    static void qxLBPHistogramBytes(const unsigned char* pixels, int32_t rows, int32_t columns,
                                    std::ptrdiff_t stride, int32_t* result);

    /// Fills the process-wide sampling table of the interpolated mode (run
    /// automatically on the first interpolated call).
    static void qxLBPInitSamplingTable();

    /// Bilinear sample at `corner` (a position in a grid `columns` wide) with
    /// the fractional offsets of table entry `index`.
    static double qxLBPInterpolate(const int32_t* corner, int32_t index, int32_t columns);

private:
    std::vector<int32_t> histogram;
};

#endif
