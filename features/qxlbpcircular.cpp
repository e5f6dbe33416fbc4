// Circular LBP codes and their histograms.
//
// The image is walked row by row. Each row of the source is widened once to
// doubles in a small ring of padded rows (zeros beyond every edge), so the
// inner loops read any sample of the circle without a bounds check. A
// sample's row weights are fixed for the whole output row and its column
// weights are constant over long runs of columns, so each run is one loop
// over contiguous doubles that the compiler vectorises; the arithmetic is
// the plain bilinear formula in its usual order, so results are exact.
#include "features/qxlbpcircular.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxlbpcircular";

// The largest feature vector a settings run may allocate (512 MB of doubles).
constexpr std::size_t kMaxFeatureValues = std::size_t(1) << 26;

constexpr double kPi = 3.14159265358979323846;

// Rounds to 5 decimals as a decimal round of the offsets does: scale, round
// half to even, scale back.
double round5(double v) { return std::nearbyint(v * 100000.0) / 100000.0; }

// A run of columns over which a sample point's column weights are constant.
struct ColumnRun {
    int32_t begin, end;
    double w0, w1;  // weight of the left (1 - dc) and the right (dc) neighbour
};

// One of the P points, as offsets from the centre.
struct SamplePoint {
    enum Kind { OUTSIDE, EXACT, BILINEAR } kind;
    double rowOffset, columnOffset;  // rounded to 5 decimals
    int32_t row, column;             // EXACT: the offsets; BILINEAR: column floor offset
    std::vector<ColumnRun> runs;     // BILINEAR only
};

// The sample points of (P, R) for an image of rows x columns, with the
// largest row and column reach of the points that can touch the image (one
// more than the offset, for the second row or column of a bilinear mix).
struct Circle {
    std::vector<SamplePoint> points;
    int32_t rowReach = 0;
    int32_t columnReach = 0;
};

Circle makeCircle(int32_t P, double R, int32_t rows, int32_t columns) {
    Circle circle;
    circle.points.resize(static_cast<std::size_t>(P));
    for (int32_t p = 0; p < P; ++p) {
        const double angle = 2 * kPi * static_cast<double>(p) / static_cast<double>(P);
        SamplePoint& s = circle.points[static_cast<std::size_t>(p)];
        s.rowOffset = round5(-R * std::sin(angle));
        s.columnOffset = round5(R * std::cos(angle));
        // Farther than a side from every pixel: every sample is a zero.
        if (!(std::fabs(s.rowOffset) < rows) || !(std::fabs(s.columnOffset) < columns)) {
            s.kind = SamplePoint::OUTSIDE;
            continue;
        }
        const double floorRow = std::floor(s.rowOffset);
        const double floorColumn = std::floor(s.columnOffset);
        s.column = static_cast<int32_t>(floorColumn);
        s.row = static_cast<int32_t>(floorRow);
        circle.rowReach = std::max(circle.rowReach, static_cast<int32_t>(std::ceil(std::fabs(s.rowOffset))) + 1);
        circle.columnReach =
            std::max(circle.columnReach, static_cast<int32_t>(std::ceil(std::fabs(s.columnOffset))) + 1);
        if (floorRow == s.rowOffset && floorColumn == s.columnOffset) {
            s.kind = SamplePoint::EXACT;
            continue;
        }
        s.kind = SamplePoint::BILINEAR;
        // The fraction of x + offset changes only with the binade of the sum,
        // so the runs are few (about log2 of the width).
        for (int32_t x = 0; x < columns; ++x) {
            const double c = static_cast<double>(x) + s.columnOffset;
            const double dc = c - std::floor(c);
            if (!s.runs.empty() && s.runs.back().w1 == dc) {
                s.runs.back().end = x + 1;
            } else {
                s.runs.push_back({x, x + 1, 1 - dc, dc});
            }
        }
    }
    return circle;
}

// The source rows widened to doubles with `pad` zeros either side, kept in a
// ring of as many rows as the circle reaches; rows outside the image read as
// one shared row of zeros.
class RowRing {
public:
    RowRing(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride, int32_t rowReach,
            int32_t pad)
        : pixels(pixels), rows(rows), columns(columns), stride(stride), pad(pad),
          slots(std::min<int32_t>(2 * rowReach + 1, rows)),  // rows y - reach .. y + reach
          width(static_cast<std::size_t>(columns) + 2 * static_cast<std::size_t>(pad)),
          buffer((static_cast<std::size_t>(slots) + 1) * width, 0.0),
          loaded(static_cast<std::size_t>(slots), -1) {}

    // Row r (any integer) as a pointer to its column 0.
    const double* row(int64_t r) {
        if (r < 0 || r >= rows) return zeros();
        const std::size_t slot = static_cast<std::size_t>(r % slots);
        double* out = buffer.data() + slot * width + pad;
        if (loaded[slot] != r) {
            const unsigned char* in = pixels + static_cast<std::ptrdiff_t>(r) * stride;
            for (int32_t x = 0; x < columns; ++x) out[x] = in[x];
            loaded[slot] = r;
        }
        return out;
    }

private:
    const double* zeros() const { return buffer.data() + static_cast<std::size_t>(slots) * width + pad; }

    const unsigned char* pixels;
    int32_t rows, columns;
    std::ptrdiff_t stride;
    int32_t pad;
    int32_t slots;
    std::size_t width;
    std::vector<double> buffer;  // slots rows, then the zero row
    std::vector<int64_t> loaded;
};

// The bilinear sample of one point along a row, handed to `use(x, v)`.
// Kept inline in each kernel so that the loop stays one vectorisable body.
#define QX_BILINEAR_LOOP(point, y, ring, body)                                                          \
    do {                                                                                                 \
        const double r_ = static_cast<double>(y) + (point).rowOffset;                                   \
        const double fr_ = std::floor(r_);                                                               \
        const double dr_ = r_ - fr_;                                                                     \
        const double wr0 = 1 - dr_, wr1 = dr_;                                                           \
        const double* top = (ring).row(static_cast<int64_t>(fr_)) + (point).column;                      \
        const double* bottom = (ring).row(static_cast<int64_t>(fr_) + 1) + (point).column;               \
        for (const ColumnRun& run : (point).runs) {                                                      \
            const double w0 = run.w0, w1 = run.w1;                                                       \
            for (int32_t x = run.begin; x < run.end; ++x) {                                              \
                const double v = wr0 * (w0 * top[x] + w1 * top[x + 1]) + wr1 * (w0 * bottom[x] + w1 * bottom[x + 1]); \
                body;                                                                                    \
            }                                                                                            \
        }                                                                                                \
    } while (0)

// Sets bit p of code[x] where sample p of pixel x in row y is >= the centre.
__attribute__((target_clones("avx2", "default"))) void codeRow(const Circle& circle, RowRing& ring, int32_t y,
                                                               int32_t columns, uint64_t* code) {
    const double* centre = ring.row(y);
    std::fill(code, code + columns, uint64_t(0));
    for (std::size_t p = 0; p < circle.points.size(); ++p) {
        const SamplePoint& point = circle.points[p];
        const uint64_t bit = uint64_t(1) << p;
        switch (point.kind) {
            case SamplePoint::OUTSIDE:
                for (int32_t x = 0; x < columns; ++x) code[x] |= centre[x] <= 0.0 ? bit : 0;
                break;
            case SamplePoint::EXACT: {
                const double* s = ring.row(int64_t(y) + point.row) + point.column;
                for (int32_t x = 0; x < columns; ++x) code[x] |= s[x] >= centre[x] ? bit : 0;
                break;
            }
            case SamplePoint::BILINEAR:
                QX_BILINEAR_LOOP(point, y, ring, code[x] |= v >= centre[x] ? bit : 0);
                break;
        }
    }
}

// The variance of the P samples of each pixel of row y (NaN where it is 0).
__attribute__((target_clones("avx2", "default"))) void varianceRow(const Circle& circle, RowRing& ring, int32_t y,
                                                                   int32_t columns, double* sum, double* out) {
    std::fill(sum, sum + columns, 0.0);
    std::fill(out, out + columns, 0.0);
    for (const SamplePoint& point : circle.points) {
        switch (point.kind) {
            case SamplePoint::OUTSIDE:
                break;  // adds 0 and 0^2
            case SamplePoint::EXACT: {
                const double* s = ring.row(int64_t(y) + point.row) + point.column;
                for (int32_t x = 0; x < columns; ++x) {
                    sum[x] += s[x];
                    out[x] += s[x] * s[x];
                }
                break;
            }
            case SamplePoint::BILINEAR:
                QX_BILINEAR_LOOP(point, y, ring, (sum[x] += v, out[x] += v * v));
                break;
        }
    }
    const double P = static_cast<double>(circle.points.size());
    for (int32_t x = 0; x < columns; ++x) {
        const double mean = sum[x] / P;
        const double var = out[x] / P - mean * mean;
        out[x] = var != 0 ? var : std::numeric_limits<double>::quiet_NaN();
    }
}
#undef QX_BILINEAR_LOOP

// Maps raw P-bit codes to the values of an integer method.
class CodeMap {
public:
    CodeMap(int32_t P, QxLBPCircular::Method method)
        : P(P), method(method), mask(P == 64 ? ~uint64_t(0) : (uint64_t(1) << P) - 1) {}

    uint32_t operator()(uint64_t c) const {
        switch (method) {
            case QxLBPCircular::QX_LBP_DEFAULT: return static_cast<uint32_t>(c);
            case QxLBPCircular::QX_LBP_ROR: return ror(c);
            case QxLBPCircular::QX_LBP_UNIFORM:
                return changes(c) <= 2 ? static_cast<uint32_t>(__builtin_popcountll(c)) : uint32_t(P + 1);
            default: return nriUniform(c);
        }
    }

private:
    uint64_t rotateRight(uint64_t c, int32_t k) const {
        return k == 0 ? c : ((c >> k) | (c << (P - k))) & mask;
    }
    // 0/1 changes going once around the circle.
    int changes(uint64_t c) const { return __builtin_popcountll(c ^ rotateRight(c, 1)); }

    uint32_t ror(uint64_t c) const {
        uint64_t best = c;
        for (int32_t k = 1; k < P; ++k) best = std::min(best, rotateRight(c, k));
        return static_cast<uint32_t>(best);
    }

    uint32_t nriUniform(uint64_t c) const {
        const uint32_t all = static_cast<uint32_t>(P * (P - 1));
        if (changes(c) > 2) return all + 2;
        const int ones = __builtin_popcountll(c);
        if (ones == 0) return 0;
        if (ones == P) return all + 1;
        // Bit j starts the run when it is set and bit j - 1 (around) is clear.
        const uint64_t previous = rotateRight(c, P - 1);
        const int start = __builtin_ctzll(c & ~previous);
        return static_cast<uint32_t>(1 + (ones - 1) * P + (P - start) % P);
    }

    int32_t P;
    QxLBPCircular::Method method;
    uint64_t mask;
};

void checkArguments(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                    int32_t points, double radius) {
    if (points < 1 || points > 32) {
        QX_THROW(7, "<QxLBPCircular> P must be in 1..32, not " + std::to_string(points));
    }
    if (!std::isfinite(radius) || !(radius > 0)) QX_THROW(7, "<QxLBPCircular> R must be a number > 0");
    if (rows < 1 || columns < 1) {
        QX_THROW(7, "<QxLBPCircular> the image must have at least one pixel, not " + std::to_string(columns) + "x" +
                        std::to_string(rows));
    }
    if (pixels == nullptr) QX_THROW(5, "<QxLBPCircular> Image Data is NULL!");
    if (stride < columns) QX_THROW(7, "<QxLBPCircular> the row stride is shorter than a row");
}

// Calls use(y, row of raw codes) for every row of the image.
template <typename Use>
void forEachCodeRow(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                    int32_t points, double radius, const Use& use) {
    const Circle circle = makeCircle(points, radius, rows, columns);
    RowRing ring(pixels, rows, columns, stride, circle.rowReach, circle.columnReach);
    std::vector<uint64_t> code(static_cast<std::size_t>(columns));
    for (int32_t y = 0; y < rows; ++y) {
        codeRow(circle, ring, y, columns, code.data());
        use(y, code.data());
    }
}

template <typename Use>
void forEachVarianceRow(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                        int32_t points, double radius, const Use& use) {
    const Circle circle = makeCircle(points, radius, rows, columns);
    RowRing ring(pixels, rows, columns, stride, circle.rowReach, circle.columnReach);
    std::vector<double> sum(static_cast<std::size_t>(columns));
    std::vector<double> values(static_cast<std::size_t>(columns));
    for (int32_t y = 0; y < rows; ++y) {
        varianceRow(circle, ring, y, columns, sum.data(), values.data());
        use(y, values.data());
    }
}

// The cell index along one side of n pixels split into `cells` parts at
// i * n / cells (integer division).
std::vector<int32_t> cellIndex(int32_t n, int32_t cells) {
    std::vector<int32_t> index(static_cast<std::size_t>(n));
    for (int32_t c = 0; c < cells; ++c) {
        const int64_t begin = int64_t(c) * n / cells;
        const int64_t end = int64_t(c + 1) * n / cells;
        for (int64_t i = begin; i < end; ++i) index[static_cast<std::size_t>(i)] = c;
    }
    return index;
}

// The bin of v among `bins` equal bins over [low, high], the last one
// closed; -1 outside the range or for NaN. Edges are low + i * step, and
// high itself for the last, checked so that a value on an edge always
// falls in the bin the edge opens.
class VarBins {
public:
    VarBins(int32_t bins, double low, double high)
        : bins(bins), low(low), high(high), norm(bins / (high - low)), edges(static_cast<std::size_t>(bins) + 1) {
        const double step = (high - low) / bins;
        for (int32_t i = 0; i < bins; ++i) edges[static_cast<std::size_t>(i)] = static_cast<double>(i) * step + low;
        edges[static_cast<std::size_t>(bins)] = high;
    }

    int32_t operator()(double v) const {
        if (!(v >= low && v <= high)) return -1;
        int32_t i = static_cast<int32_t>((v - low) * norm);
        if (i >= bins) i = bins - 1;
        if (v < edges[static_cast<std::size_t>(i)]) {
            --i;
        } else if (i != bins - 1 && v >= edges[static_cast<std::size_t>(i) + 1]) {
            ++i;
        }
        return i;
    }

private:
    int32_t bins;
    double low, high, norm;
    std::vector<double> edges;
};

}  // namespace

QxLBPCircular::Method QxLBPCircular::qxMethod(const std::string& name) {
    if (name == "default") return QX_LBP_DEFAULT;
    if (name == "ror") return QX_LBP_ROR;
    if (name == "uniform") return QX_LBP_UNIFORM;
    if (name == "nri_uniform") return QX_LBP_NRI_UNIFORM;
    if (name == "var") return QX_LBP_VAR;
    QX_THROW(7, "<QxLBPCircular> unknown method '" + name + "' (default, ror, uniform, nri_uniform or var)");
}

std::size_t QxLBPCircular::qxBinCount(int32_t points, Method method) {
    switch (method) {
        case QX_LBP_DEFAULT:
        case QX_LBP_ROR: return std::size_t(1) << points;
        case QX_LBP_UNIFORM: return static_cast<std::size_t>(points) + 2;
        case QX_LBP_NRI_UNIFORM: return static_cast<std::size_t>(points) * (points - 1) + 3;
        default: QX_THROW(7, "<QxLBPCircular::qxBinCount()> the var method has no natural bin count");
    }
}

void QxLBPCircular::qxCodes(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                            int32_t points, double radius, Method method, uint32_t* codes) {
    checkArguments(pixels, rows, columns, stride, points, radius);
    if (method == QX_LBP_VAR) QX_THROW(7, "<QxLBPCircular::qxCodes()> the var method gives reals: use qxVariance");
    const CodeMap map(points, method);
    forEachCodeRow(pixels, rows, columns, stride, points, radius, [&](int32_t y, const uint64_t* code) {
        uint32_t* out = codes + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
        for (int32_t x = 0; x < columns; ++x) out[x] = map(code[x]);
    });
}

void QxLBPCircular::qxVariance(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                               int32_t points, double radius, double* values) {
    checkArguments(pixels, rows, columns, stride, points, radius);
    forEachVarianceRow(pixels, rows, columns, stride, points, radius, [&](int32_t y, const double* v) {
        std::memcpy(values + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns), v,
                    static_cast<std::size_t>(columns) * sizeof(double));
    });
}

std::vector<double> QxLBPCircular::qxFeatures(const QxImage& grey, const QxLBPSettings& settings) {
    if (grey.qxGetData() == nullptr) QX_THROW(5, "<QxLBPCircular::qxFeatures()> Image Data is NULL!");
    if (grey.qxGetDepth() != 8) {
        QX_THROW(7, "<QxLBPCircular::qxFeatures()> needs an 8-bit grey image, not depth " +
                        std::to_string(grey.qxGetDepth()));
    }
    if (settings.qxIsBasic()) QX_THROW(7, "<QxLBPCircular::qxFeatures()> the basic method is not circular");
    QxLBPSettings checked = settings;
    checked.size = std::max({settings.size, settings.gridColumns, settings.gridRows});  // the image decides
    checked.qxValidate();
    const int32_t rows = grey.qxGetHeight();
    const int32_t columns = grey.qxGetWidth();
    const int32_t gx = settings.gridColumns;
    const int32_t gy = settings.gridRows;
    if (gx > columns || gy > rows) {
        QX_THROW(7, "<QxLBPCircular::qxFeatures()> a " + std::to_string(gx) + "x" + std::to_string(gy) +
                        " grid has more cells than the " + std::to_string(columns) + "x" + std::to_string(rows) +
                        " image has pixels on a side");
    }
    const std::size_t length = settings.qxFeatureLength();
    if (length > kMaxFeatureValues) {
        QX_THROW(7, "<QxLBPCircular::qxFeatures()> " + std::to_string(length) + " values are more than " +
                        std::to_string(kMaxFeatureValues) + " a feature vector may hold");
    }
    const Method method = qxMethod(settings.method);
    const std::vector<int32_t> columnCell = cellIndex(columns, gx);
    const std::vector<int32_t> rowCell = cellIndex(rows, gy);
    const std::size_t cells = static_cast<std::size_t>(gx) * static_cast<std::size_t>(gy);

    std::vector<double> features;
    features.reserve(length);
    std::vector<uint64_t> counts;
    const unsigned char* pixels = grey.qxGetData();
    const std::ptrdiff_t stride = grey.qxGetRowBytes();
    for (const auto& [P, R] : settings.scales) {
        const std::size_t bins = method == QX_LBP_VAR ? static_cast<std::size_t>(settings.varBins) : qxBinCount(P, method);
        counts.assign(bins * cells, 0);
        if (method == QX_LBP_VAR) {
            const VarBins bin(settings.varBins, settings.varLow, settings.varHigh);
            forEachVarianceRow(pixels, rows, columns, stride, P, R, [&](int32_t y, const double* v) {
                uint64_t* rowCounts = counts.data() + static_cast<std::size_t>(rowCell[y]) * gx * bins;
                for (int32_t x = 0; x < columns; ++x) {
                    const int32_t b = bin(v[x]);
                    if (b >= 0) ++rowCounts[static_cast<std::size_t>(columnCell[x]) * bins + b];
                }
            });
        } else {
            const CodeMap map(P, method);
            forEachCodeRow(pixels, rows, columns, stride, P, R, [&](int32_t y, const uint64_t* code) {
                uint64_t* rowCounts = counts.data() + static_cast<std::size_t>(rowCell[y]) * gx * bins;
                if (gx == 1) {
                    for (int32_t x = 0; x < columns; ++x) ++rowCounts[map(code[x])];
                } else {
                    for (int32_t x = 0; x < columns; ++x) {
                        ++rowCounts[static_cast<std::size_t>(columnCell[x]) * bins + map(code[x])];
                    }
                }
            });
        }
        for (std::size_t c = 0; c < cells; ++c) {
            const uint64_t* h = counts.data() + c * bins;
            double total = 0;
            if (settings.normalize) {
                for (std::size_t b = 0; b < bins; ++b) total += static_cast<double>(h[b]);
            }
            for (std::size_t b = 0; b < bins; ++b) {
                const double v = static_cast<double>(h[b]);
                features.push_back(settings.normalize && total > 0 ? v / total : v);
            }
        }
    }
    return features;
}
