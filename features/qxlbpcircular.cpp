// Circular LBP codes and their histograms.
//
// The image is walked row by row. Each row of the source is widened once to
// doubles in a small ring of padded rows (zeros beyond every edge), so the
// inner loops read any sample of the circle without a bounds check. The
// bilinear mix is the plain formula in its usual order (columns, then rows),
// so results are exact; its column half depends only on the source row and
// the column offset, so it is computed once per row and shared by the points
// and output rows that need it, and its row half is one vectorised pass per
// point and output row.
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

// A run of columns over which a column mix's weights are constant.
struct ColumnRun {
    int32_t begin, end;
    double w0, w1;  // weight of the left (1 - dc) and the right (dc) neighbour
};

// The horizontal half of the bilinear mix for one fractional column offset:
// mix[x] = w0 * row[x + column] + w1 * row[x + column + 1]. Points that share
// the offset (p and P - p, mirrored about the row axis) share the mixed rows.
struct ColumnMix {
    double offset;                // the rounded column offset
    int32_t column;               // its floor
    std::vector<ColumnRun> runs;  // the fraction of x + offset changes only with the binade of the sum
};

// One of the P points, as offsets from the centre.
struct SamplePoint {
    enum Kind { OUTSIDE, EXACT, BILINEAR } kind = OUTSIDE;
    double rowOffset = 0;  // rounded to 5 decimals
    int32_t row = 0;       // EXACT: the row offset
    int32_t column = 0;    // the column offset (EXACT), or its floor for a raw row (mix < 0)
    int32_t mix = -1;      // BILINEAR: index of its ColumnMix, -1 when the column offset is whole
};

// The sample points of (P, R) for an image of rows x columns, the column
// mixes they need, and how far the points that can touch the image reach
// (one more than the offset, for the second row or column of a mix).
struct Circle {
    std::vector<SamplePoint> points;
    std::vector<ColumnMix> mixes;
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
        const double columnOffset = round5(R * std::cos(angle));
        // Farther than a side from every pixel: every sample is a zero.
        if (!(std::fabs(s.rowOffset) < rows) || !(std::fabs(columnOffset) < columns)) continue;
        const double floorRow = std::floor(s.rowOffset);
        const double floorColumn = std::floor(columnOffset);
        s.row = static_cast<int32_t>(floorRow);
        s.column = static_cast<int32_t>(floorColumn);
        circle.rowReach = std::max(circle.rowReach, static_cast<int32_t>(std::ceil(std::fabs(s.rowOffset))) + 1);
        circle.columnReach =
            std::max(circle.columnReach, static_cast<int32_t>(std::ceil(std::fabs(columnOffset))) + 1);
        if (floorRow == s.rowOffset && floorColumn == columnOffset) {
            s.kind = SamplePoint::EXACT;
            continue;
        }
        s.kind = SamplePoint::BILINEAR;
        if (floorColumn == columnOffset) continue;  // weights 1 and 0: the raw row itself
        for (std::size_t m = 0; m < circle.mixes.size(); ++m) {
            if (circle.mixes[m].offset == columnOffset) s.mix = static_cast<int32_t>(m);
        }
        if (s.mix >= 0) continue;
        ColumnMix mix{columnOffset, s.column, {}};
        for (int32_t x = 0; x < columns; ++x) {
            const double c = static_cast<double>(x) + columnOffset;
            const double dc = c - std::floor(c);
            if (!mix.runs.empty() && mix.runs.back().w1 == dc) {
                mix.runs.back().end = x + 1;
            } else {
                mix.runs.push_back({x, x + 1, 1 - dc, dc});
            }
        }
        s.mix = static_cast<int32_t>(circle.mixes.size());
        circle.mixes.push_back(std::move(mix));
    }
    return circle;
}

// A ring of row buffers holding the rows a window of output rows reads;
// row r lives in slot r % slots.
class Ring {
public:
    Ring(int32_t slots, std::size_t width, int32_t pad)
        : slots(slots), width(width), pad(pad), buffer(static_cast<std::size_t>(slots) * width, 0.0),
          loaded(static_cast<std::size_t>(slots), -1) {}

    // The slot of row r (column 0) and whether it already holds row r.
    double* slot(int64_t r, bool& fresh) {
        const std::size_t i = static_cast<std::size_t>(r % slots);
        fresh = loaded[i] == r;
        loaded[i] = r;
        return buffer.data() + i * width + pad;
    }

private:
    int32_t slots;
    std::size_t width;
    int32_t pad;
    std::vector<double> buffer;
    std::vector<int64_t> loaded;
};

// Horizontal mix of one row for every run (see ColumnMix).
__attribute__((target_clones("avx512f", "avx2", "default"))) void mixRow(const ColumnMix& mix, const double* in,
                                                                         double* out) {
    const double* s = in + mix.column;
    for (const ColumnRun& run : mix.runs) {
        const double w0 = run.w0, w1 = run.w1;
        for (int32_t x = run.begin; x < run.end; ++x) out[x] = w0 * s[x] + w1 * s[x + 1];
    }
}

// The source rows widened to doubles with zeros beyond every edge, and their
// column mixes, for a window of 2 * reach + 1 rows around the output row;
// rows outside the image read as one shared row of zeros.
class Rows {
public:
    Rows(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride, const Circle& circle)
        : pixels(pixels), rows(rows), columns(columns), stride(stride), circle(circle),
          slots(std::min<int32_t>(2 * circle.rowReach + 1, rows)),
          width(static_cast<std::size_t>(columns) + 2 * static_cast<std::size_t>(circle.columnReach)),
          raw(slots, width, circle.columnReach),
          zero(width, 0.0) {
        for (std::size_t m = 0; m < circle.mixes.size(); ++m) mixed.emplace_back(slots, static_cast<std::size_t>(columns), 0);
    }

    // Source row r from column -reach on; zeros outside the image.
    const double* row(int64_t r) {
        if (r < 0 || r >= rows) return zeros();
        bool fresh = false;
        double* out = raw.slot(r, fresh);
        if (!fresh) {
            const unsigned char* in = pixels + static_cast<std::ptrdiff_t>(r) * stride;
            for (int32_t x = 0; x < columns; ++x) out[x] = in[x];
        }
        return out;
    }

    // Row r mixed by column mix m (exactly 0 outside the image).
    const double* mixedRow(int32_t m, int64_t r) {
        if (r < 0 || r >= rows) return zeros();
        bool fresh = false;
        double* out = mixed[static_cast<std::size_t>(m)].slot(r, fresh);
        if (!fresh) mixRow(circle.mixes[static_cast<std::size_t>(m)], row(r), out);
        return out;
    }

    // Row r of point p's column samples: mixed, or the raw row shifted.
    const double* pointRow(const SamplePoint& point, int64_t r) {
        return point.mix >= 0 ? mixedRow(point.mix, r) : row(r) + point.column;
    }

private:
    const double* zeros() const { return zero.data() + circle.columnReach; }

    const unsigned char* pixels;
    int32_t rows, columns;
    std::ptrdiff_t stride;
    const Circle& circle;
    int32_t slots;
    std::size_t width;
    Ring raw;
    std::vector<Ring> mixed;
    std::vector<double> zero;
};

// The vertical half of the mix for point p in output row y: its sample is
// wr0 * top[x] + wr1 * bottom[x].
struct PointRows {
    const double* top;
    const double* bottom;
    double wr0, wr1;
};

PointRows pointRows(Rows& rows, const SamplePoint& point, int32_t y) {
    const double r = static_cast<double>(y) + point.rowOffset;
    const double fr = std::floor(r);
    const double dr = r - fr;
    const int64_t top = static_cast<int64_t>(fr);
    // Fetch the lower row first: fetching may fill a ring slot, and both
    // rows are in the window, so neither evicts the other.
    const double* bottom = rows.pointRow(point, top + 1);
    return {rows.pointRow(point, top), bottom, 1 - dr, dr};
}

// The sample rows of every point for output row y (an exact or outside
// point has its samples in `top`). Kept in one buffer reused row after row.
std::vector<PointRows>& pointRowsOf(const Circle& circle, Rows& rows, int32_t y) {
    static thread_local std::vector<PointRows> all;
    all.clear();
    for (const SamplePoint& point : circle.points) {
        switch (point.kind) {
            case SamplePoint::OUTSIDE: all.push_back({rows.row(-1), nullptr, 1, 0}); break;
            case SamplePoint::EXACT:
                all.push_back({rows.row(int64_t(y) + point.row) + point.column, nullptr, 1, 0});
                break;
            case SamplePoint::BILINEAR: all.push_back(pointRows(rows, point, y)); break;
        }
    }
    return all;
}

// code[x] |= bit where sample >= centre.
__attribute__((target_clones("avx512f", "avx2", "default"))) void compareExact(const double* s, const double* centre,
                                                                               int32_t columns, uint64_t bit,
                                                                               uint64_t* code) {
    for (int32_t x = 0; x < columns; ++x) code[x] |= s[x] >= centre[x] ? bit : 0;
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void compareMixed(PointRows pr, const double* centre,
                                                                               int32_t columns, uint64_t bit,
                                                                               uint64_t* code) {
    const double* top = pr.top;
    const double* bottom = pr.bottom;
    const double wr0 = pr.wr0, wr1 = pr.wr1;
    for (int32_t x = 0; x < columns; ++x) code[x] |= wr0 * top[x] + wr1 * bottom[x] >= centre[x] ? bit : 0;
}

// Sets bit p of code[x] where sample p of pixel x in row y is >= the centre.
// The row goes in blocks of columns so that the codes and the centres of a
// block stay in the first-level cache while every point passes over them.
void codeRow(const Circle& circle, Rows& rows, int32_t y, int32_t columns, uint64_t* code) {
    constexpr int32_t kBlock = 512;
    std::fill(code, code + columns, uint64_t(0));
    const double* centre = rows.row(y);
    std::vector<PointRows>& point = pointRowsOf(circle, rows, y);
    for (int32_t x0 = 0; x0 < columns; x0 += kBlock) {
        const int32_t n = std::min(kBlock, columns - x0);
        for (std::size_t p = 0; p < point.size(); ++p) {
            const uint64_t bit = uint64_t(1) << p;
            PointRows pr = point[p];
            pr.top += x0;
            if (pr.bottom == nullptr) {
                compareExact(pr.top, centre + x0, n, bit, code + x0);
            } else {
                pr.bottom += x0;
                compareMixed(pr, centre + x0, n, bit, code + x0);
            }
        }
    }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void addExact(const double* s, int32_t columns,
                                                                           double* sum, double* squares) {
    for (int32_t x = 0; x < columns; ++x) {
        sum[x] += s[x];
        squares[x] += s[x] * s[x];
    }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void addMixed(PointRows pr, int32_t columns,
                                                                           double* sum, double* squares) {
    const double* top = pr.top;
    const double* bottom = pr.bottom;
    const double wr0 = pr.wr0, wr1 = pr.wr1;
    for (int32_t x = 0; x < columns; ++x) {
        const double v = wr0 * top[x] + wr1 * bottom[x];
        sum[x] += v;
        squares[x] += v * v;
    }
}

// The variance of the P samples of each pixel of row y (NaN where it is 0),
// summed in point order as sum x^2 / P - (sum x / P)^2.
void varianceRow(const Circle& circle, Rows& rows, int32_t y, int32_t columns, double* sum, double* out) {
    std::fill(sum, sum + columns, 0.0);
    std::fill(out, out + columns, 0.0);
    for (const SamplePoint& point : circle.points) {
        switch (point.kind) {
            case SamplePoint::OUTSIDE:
                addExact(rows.row(-1), columns, sum, out);
                break;
            case SamplePoint::EXACT:
                addExact(rows.row(int64_t(y) + point.row) + point.column, columns, sum, out);
                break;
            case SamplePoint::BILINEAR:
                addMixed(pointRows(rows, point, y), columns, sum, out);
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

// Maps raw P-bit codes to the values of an integer method.
class CodeMap {
public:
    CodeMap(int32_t P, QxLBPCircular::Method method)
        : P(P), method(method), mask(P == 64 ? ~uint64_t(0) : (uint64_t(1) << P) - 1) {}

    __attribute__((always_inline)) uint32_t operator()(uint64_t c) const {
        switch (method) {
            case QxLBPCircular::QX_LBP_DEFAULT: return static_cast<uint32_t>(c);
            case QxLBPCircular::QX_LBP_ROR: return ror(c);
            case QxLBPCircular::QX_LBP_UNIFORM:
                return changes(c) <= 2 ? static_cast<uint32_t>(__builtin_popcountll(c)) : uint32_t(P + 1);
            default: return nriUniform(c);
        }
    }

private:
    __attribute__((always_inline)) uint64_t rotateRight(uint64_t c, int32_t k) const {
        return k == 0 ? c : ((c >> k) | (c << (P - k))) & mask;
    }
    // 0/1 changes going once around the circle.
    __attribute__((always_inline)) int changes(uint64_t c) const { return __builtin_popcountll(c ^ rotateRight(c, 1)); }

    __attribute__((always_inline)) uint32_t ror(uint64_t c) const {
        uint64_t best = c;
        for (int32_t k = 1; k < P; ++k) best = std::min(best, rotateRight(c, k));
        return static_cast<uint32_t>(best);
    }

    __attribute__((always_inline)) uint32_t nriUniform(uint64_t c) const {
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

// The method's values of n raw codes; cloned so that the bit counts are
// single instructions where the processor has them.
__attribute__((target_clones("popcnt", "default"))) void mapCodes(const CodeMap& map, const uint64_t* code,
                                                                  int32_t n, uint32_t* out) {
    for (int32_t x = 0; x < n; ++x) out[x] = map(code[x]);
}

// The method's value of every P-bit code, for small P: a table lookup is
// cheaper than the bit arithmetic once the image has more pixels than codes.
std::vector<uint32_t> codeTable(const CodeMap& map, int32_t P) {
    std::vector<uint32_t> table(std::size_t(1) << P);
    std::vector<uint64_t> raw(table.size());
    for (std::size_t c = 0; c < raw.size(); ++c) raw[c] = c;
    mapCodes(map, raw.data(), static_cast<int32_t>(raw.size()), table.data());
    return table;
}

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
    Rows source(pixels, rows, columns, stride, circle);
    std::vector<uint64_t> code(static_cast<std::size_t>(columns));
    for (int32_t y = 0; y < rows; ++y) {
        codeRow(circle, source, y, columns, code.data());
        use(y, code.data());
    }
}

template <typename Use>
void forEachVarianceRow(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                        int32_t points, double radius, const Use& use) {
    const Circle circle = makeCircle(points, radius, rows, columns);
    Rows source(pixels, rows, columns, stride, circle);
    std::vector<double> sum(static_cast<std::size_t>(columns));
    std::vector<double> values(static_cast<std::size_t>(columns));
    for (int32_t y = 0; y < rows; ++y) {
        varianceRow(circle, source, y, columns, sum.data(), values.data());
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

// Adds the codes of each pixel to the histogram of its cell (`bins` per
// cell, cells row by row). For small P the raw codes are counted first and
// folded into the method's bins at the end, which saves the per-pixel
// mapping; otherwise each row is mapped and counted.
void countCodes(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride, int32_t P,
                double R, const CodeMap& map, const std::vector<int32_t>& rowCell,
                const std::vector<int32_t>& columnCell, int32_t gx, std::size_t bins, std::vector<uint64_t>& counts) {
    const std::size_t cells = counts.size() / bins;
    if (P <= 16 && (cells << P) <= (std::size_t(1) << 20)) {
        const std::size_t codes = std::size_t(1) << P;
        std::vector<uint64_t> raw(cells * codes, 0);
        forEachCodeRow(pixels, rows, columns, stride, P, R, [&](int32_t y, const uint64_t* code) {
            uint64_t* rowRaw = raw.data() + static_cast<std::size_t>(rowCell[y]) * gx * codes;
            if (gx == 1) {
                for (int32_t x = 0; x < columns; ++x) ++rowRaw[code[x]];
            } else {
                for (int32_t x = 0; x < columns; ++x) ++rowRaw[static_cast<std::size_t>(columnCell[x]) * codes + code[x]];
            }
        });
        const std::vector<uint32_t> table = codeTable(map, P);
        for (std::size_t cell = 0; cell < cells; ++cell) {
            for (std::size_t c = 0; c < codes; ++c) counts[cell * bins + table[c]] += raw[cell * codes + c];
        }
        return;
    }
    std::vector<uint32_t> mapped(static_cast<std::size_t>(columns));
    forEachCodeRow(pixels, rows, columns, stride, P, R, [&](int32_t y, const uint64_t* code) {
        mapCodes(map, code, columns, mapped.data());
        uint64_t* rowCounts = counts.data() + static_cast<std::size_t>(rowCell[y]) * gx * bins;
        if (gx == 1) {
            for (int32_t x = 0; x < columns; ++x) ++rowCounts[mapped[x]];
        } else {
            for (int32_t x = 0; x < columns; ++x) ++rowCounts[static_cast<std::size_t>(columnCell[x]) * bins + mapped[x]];
        }
    });
}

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
    const bool useTable = points <= 16 && (int64_t(rows) * columns >> points) >= 4;
    const std::vector<uint32_t> table = useTable ? codeTable(map, points) : std::vector<uint32_t>();
    forEachCodeRow(pixels, rows, columns, stride, points, radius, [&](int32_t y, const uint64_t* code) {
        uint32_t* out = codes + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns);
        if (useTable) {
            for (int32_t x = 0; x < columns; ++x) out[x] = table[code[x]];
        } else {
            mapCodes(map, code, columns, out);
        }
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
            countCodes(pixels, rows, columns, stride, P, R, CodeMap(P, method), rowCell, columnCell, gx, bins, counts);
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
