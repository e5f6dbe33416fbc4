// Circular LBP codes and their histograms.
//
// The image is walked row by row. Each row of the source is widened once to
// doubles in a small ring of padded rows (zeros beyond every edge), so the
// inner loops read any sample of the circle without a bounds check. The
// bilinear mix is the plain formula in its usual order (columns, then rows),
// so results are exact; its column half depends only on the source row and
// the column offset, so each column offset keeps, in a small ring, the
// mixed rows its points read for one output row (each source row is mixed
// once per offset: the rows move down one per output row, and mirrored
// points share them), and its row half and the comparison with the centre
// run as vectorised passes over blocks of columns, four points a pass.
#include "features/qxlbpcircular.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "image/qxexception.h"

// The hot loops get AVX-512 and AVX2 copies chosen when the program loads.
// The choice runs in an ifunc resolver, before a sanitizer's runtime is
// ready; ThreadSanitizer instruments that resolver and crashes there, so
// its builds take the portable copy alone (the results are the same).
#if defined(__SANITIZE_THREAD__)
#define QX_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_CLONES
#endif
#endif
#ifndef QX_CLONES
#define QX_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define QX_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define QX_POPCNT_CLONES
#endif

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
// the offset (p and P - p, mirrored about the row axis) share the weights.
struct ColumnMix {
    double offset;                // the rounded column offset
    int32_t column;               // its floor
    std::vector<ColumnRun> runs;  // the fraction of x + offset changes only with the binade of the sum
    int32_t lowest = 0;           // floors of its points' row offsets, lowest
    int32_t highest = 0;          // and highest
};

// One of the P points, as offsets from the centre.
struct SamplePoint {
    enum Kind { OUTSIDE, EXACT, BILINEAR } kind = OUTSIDE;
    double rowOffset = 0;  // rounded to 5 decimals
    int32_t row = 0;       // the floor of the row offset (EXACT: the offset)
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
        if (s.mix >= 0) {
            ColumnMix& shared = circle.mixes[static_cast<std::size_t>(s.mix)];
            shared.lowest = std::min(shared.lowest, s.row);
            shared.highest = std::max(shared.highest, s.row);
            continue;
        }
        ColumnMix mix{columnOffset, s.column, {}, s.row, s.row};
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

    // Row r if a slot holds it, else null.
    const double* find(int64_t r) const {
        const std::size_t i = static_cast<std::size_t>(r % slots);
        return loaded[i] == r ? buffer.data() + i * width + pad : nullptr;
    }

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
QX_CLONES void mixRow(const ColumnMix& mix, const double* in,
                                                                         double* out) {
    const double* s = in + mix.column;
    for (const ColumnRun& run : mix.runs) {
        const double w0 = run.w0, w1 = run.w1;
        for (int32_t x = run.begin; x < run.end; ++x) out[x] = w0 * s[x] + w1 * s[x + 1];
    }
}

// The source rows widened to doubles with zeros beyond every edge, for a
// window of 2 * reach + 1 rows around the output row, and for each column
// mix the mixed rows its points read; rows outside the image read as one
// shared row of zeros.
// The window is bounded by the image: a point farther than a side is
// OUTSIDE and reads nothing.
class Rows {
public:
    Rows(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride, const Circle& circle)
        : pixels(pixels), rows(rows), columns(columns), stride(stride), circle(circle),
          slots(std::min<int32_t>(2 * circle.rowReach + 1, rows)),
          width(static_cast<std::size_t>(columns) + 2 * static_cast<std::size_t>(circle.columnReach)),
          raw(slots, width, circle.columnReach),
          zero(width, 0.0) {
        // An output row y reads the mixed rows y + lowest .. y + highest + 1;
        // one slot more than those is a margin, never needed.
        for (const ColumnMix& mix : circle.mixes) {
            mixed.emplace_back(mix.highest - mix.lowest + 3, static_cast<std::size_t>(columns), 0);
        }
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

    // Row r mixed for `point` (exactly 0 outside the image). The ring of
    // its mix holds every row the points of the mix read for one output row,
    // so fetching one never evicts another that row still reads.
    const double* mixedRow(const SamplePoint& point, int64_t r) {
        if (r < 0 || r >= rows) return zeros();
        bool fresh = false;
        double* out = mixed[static_cast<std::size_t>(point.mix)].slot(r, fresh);
        if (!fresh) mixRow(circle.mixes[static_cast<std::size_t>(point.mix)], row(r), out);
        return out;
    }

    // Row r of point p's column samples: mixed, or the raw row shifted.
    const double* pointRow(const SamplePoint& point, int64_t r) {
        return point.mix >= 0 ? mixedRow(point, r) : row(r) + point.column;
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
    std::vector<Ring> mixed;  // per column mix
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
    // Both rows are in the windows of the rings, so neither evicts the other.
    const double* bottom = rows.pointRow(point, top + 1);
    const double* upper = rows.pointRow(point, top);
    return {upper, bottom, 1 - dr, dr};
}

// The sample rows of every point for output row y (an exact or outside
// point has its samples in `top`). Kept in one buffer reused row after row.
std::vector<PointRows>& pointRowsOf(const Circle& circle, Rows& rows, int32_t y) {
    static thread_local std::vector<PointRows> all;
    all.clear();
    for (const SamplePoint& point : circle.points) {
        switch (point.kind) {
            case SamplePoint::OUTSIDE: all.push_back({rows.row(-1), nullptr, 1, 0}); break;
            case SamplePoint::EXACT: {
                const double* s = rows.row(int64_t(y) + point.row) + point.column;
                all.push_back({s, nullptr, 1, 0});
                break;
            }
            case SamplePoint::BILINEAR: all.push_back(pointRows(rows, point, y)); break;
        }
    }
    return all;
}

// code[x] |= bit where sample >= centre (code[x] = for the first point,
// which saves clearing the codes).
QX_CLONES void compareExact(const double* s, const double* centre,
                                                                               int32_t columns, uint64_t bit,
                                                                               bool first, uint64_t* code) {
    if (first) {
        for (int32_t x = 0; x < columns; ++x) code[x] = s[x] >= centre[x] ? bit : 0;
    } else {
        for (int32_t x = 0; x < columns; ++x) code[x] |= s[x] >= centre[x] ? bit : 0;
    }
}

QX_CLONES void compareMixed(PointRows pr, const double* centre,
                                                                               int32_t columns, uint64_t bit,
                                                                               bool first, uint64_t* code) {
    const double* top = pr.top;
    const double* bottom = pr.bottom;
    const double wr0 = pr.wr0, wr1 = pr.wr1;
    if (first) {
        for (int32_t x = 0; x < columns; ++x) code[x] = wr0 * top[x] + wr1 * bottom[x] >= centre[x] ? bit : 0;
    } else {
        for (int32_t x = 0; x < columns; ++x) code[x] |= wr0 * top[x] + wr1 * bottom[x] >= centre[x] ? bit : 0;
    }
}

// Four points in one pass, so the codes are read and written once for
// them. An exact point goes through the same formula as 1 * s + 0 * s, which
// is s exactly.
QX_CLONES void compareFour(const PointRows* pr, int32_t x0,
                                                                              const double* centre, int32_t n,
                                                                              int firstBit, bool first,
                                                                              uint64_t* __restrict code) {
    const double* t[4];
    const double* b[4];
    double w0[4], w1[4];
    for (int k = 0; k < 4; ++k) {
        t[k] = pr[k].top + x0;
        b[k] = (pr[k].bottom != nullptr ? pr[k].bottom + x0 : t[k]);
        w0[k] = pr[k].wr0;
        w1[k] = pr[k].wr1;
    }
    const uint64_t bit0 = uint64_t(1) << firstBit, bit1 = bit0 << 1, bit2 = bit0 << 2, bit3 = bit0 << 3;
    const double* __restrict t0 = t[0];
    const double* __restrict t1 = t[1];
    const double* __restrict t2 = t[2];
    const double* __restrict t3 = t[3];
    const double* __restrict b0 = b[0];
    const double* __restrict b1 = b[1];
    const double* __restrict b2 = b[2];
    const double* __restrict b3 = b[3];
    const double* __restrict middle = centre;
    const double a0 = w0[0], a1 = w0[1], a2 = w0[2], a3 = w0[3];
    const double c0 = w1[0], c1 = w1[1], c2 = w1[2], c3 = w1[3];
    const auto bits = [&](int32_t x) {
        const double c = middle[x];
        return (a0 * t0[x] + c0 * b0[x] >= c ? bit0 : 0) | (a1 * t1[x] + c1 * b1[x] >= c ? bit1 : 0) |
               (a2 * t2[x] + c2 * b2[x] >= c ? bit2 : 0) | (a3 * t3[x] + c3 * b3[x] >= c ? bit3 : 0);
    };
    if (first) {
        for (int32_t x = 0; x < n; ++x) code[x] = bits(x);
    } else {
        for (int32_t x = 0; x < n; ++x) code[x] |= bits(x);
    }
}

// Columns per block of the row passes: the codes (or sums) and centres of a
// block stay in the first-level cache while every point passes over them.
constexpr int32_t kBlock = 512;

// Sets bit p of code[x] where sample p of pixel x in row y is >= the centre.
void codeRow(const Circle& circle, Rows& rows, int32_t y, int32_t columns, uint64_t* code) {
    const double* centre = rows.row(y);
    std::vector<PointRows>& point = pointRowsOf(circle, rows, y);
    const std::size_t grouped = point.size() / 4 * 4;
    for (int32_t x0 = 0; x0 < columns; x0 += kBlock) {
        const int32_t n = std::min(kBlock, columns - x0);
        for (std::size_t p = 0; p < grouped; p += 4) {
            compareFour(&point[p], x0, centre + x0, n, static_cast<int>(p), p == 0, code + x0);
        }
        for (std::size_t p = grouped; p < point.size(); ++p) {
            const uint64_t bit = uint64_t(1) << p;
            PointRows pr = point[p];
            pr.top += x0;
            if (pr.bottom == nullptr) {
                compareExact(pr.top, centre + x0, n, bit, p == 0, code + x0);
            } else {
                pr.bottom += x0;
                compareMixed(pr, centre + x0, n, bit, p == 0, code + x0);
            }
        }
    }
}

QX_CLONES void finishVariance(double P, int32_t columns,
                                                                                 const double* sum, double* out) {
    for (int32_t x = 0; x < columns; ++x) {
        const double mean = sum[x] / P;
        const double var = out[x] / P - mean * mean;
        out[x] = var != 0 ? var : std::numeric_limits<double>::quiet_NaN();
    }
}

QX_CLONES void addExact(const double* s, int32_t columns,
                                                                           double* sum, double* squares) {
    for (int32_t x = 0; x < columns; ++x) {
        sum[x] += s[x];
        squares[x] += s[x] * s[x];
    }
}

QX_CLONES void addMixed(PointRows pr, int32_t columns,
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

// Four points' samples added to the sums in one pass (in point order).
QX_CLONES void addFour(const PointRows* pr, int32_t x0, int32_t n,
                                                                          double* __restrict sum,
                                                                          double* __restrict squares) {
    const double* t[4];
    const double* b[4];
    for (int k = 0; k < 4; ++k) {
        t[k] = pr[k].top + x0;
        b[k] = (pr[k].bottom != nullptr ? pr[k].bottom + x0 : t[k]);
    }
    const double* __restrict t0 = t[0];
    const double* __restrict t1 = t[1];
    const double* __restrict t2 = t[2];
    const double* __restrict t3 = t[3];
    const double* __restrict b0 = b[0];
    const double* __restrict b1 = b[1];
    const double* __restrict b2 = b[2];
    const double* __restrict b3 = b[3];
    const double a0 = pr[0].wr0, a1 = pr[1].wr0, a2 = pr[2].wr0, a3 = pr[3].wr0;
    const double c0 = pr[0].wr1, c1 = pr[1].wr1, c2 = pr[2].wr1, c3 = pr[3].wr1;
    for (int32_t x = 0; x < n; ++x) {
        const double v0 = a0 * t0[x] + c0 * b0[x];
        const double v1 = a1 * t1[x] + c1 * b1[x];
        const double v2 = a2 * t2[x] + c2 * b2[x];
        const double v3 = a3 * t3[x] + c3 * b3[x];
        sum[x] = sum[x] + v0 + v1 + v2 + v3;
        squares[x] = squares[x] + v0 * v0 + v1 * v1 + v2 * v2 + v3 * v3;
    }
}

// The bin of a value among `bins` equal bins over [low, high], the last one
// closed, or `bins` outside the range and for NaN. The edges are
// low + i * step (high itself for the last); the estimate from the scaled
// value is corrected against them, so a value on an edge falls in the bin
// that the edge opens, as in numpy.histogram. Edge i is computed as
// i * step + low, so the test needs no lookups; the last edge (high) is never
// compared with, since nothing goes up from the last bin. All in doubles
// (whole numbers below 2^31 are exact), so a loop of it is one vector body.
struct VarBins {
    VarBins(int32_t bins, double low, double high)
        : bins(bins), low(low), high(high), step((high - low) / bins), norm(bins / (high - low)),
          last(static_cast<double>(bins - 1)) {}

    __attribute__((always_inline)) int32_t operator()(double w) const {
        double t = (w - low) * norm;
        t = t > 0 ? t : 0;  // NaN too
        t = t < last ? t : last;
        const double i = __builtin_trunc(t);
        const double down = w < i * step + low ? 1.0 : 0.0;
        const double up = (i != last ? 1.0 : 0.0) * (w >= (i + 1) * step + low ? 1.0 : 0.0);
        const double in = (w >= low ? 1.0 : 0.0) * (w <= high ? 1.0 : 0.0);
        return static_cast<int32_t>(in > 0 ? i - down + up : static_cast<double>(bins));
    }

    int32_t bins;
    double low, high, step, norm, last;
};

// bin[x] for n values.
QX_CLONES void binValues(const VarBins& binning, const double* __restrict v, int32_t n, int32_t* __restrict bin) {
    const VarBins binOf = binning;  // a local copy: the stores cannot alias it
    for (int32_t x = 0; x < n; ++x) bin[x] = binOf(v[x]);
}

// Eight points in one pass, straight to the variance (see varianceRow), or
// with kBins straight to its bin: the sums stay in registers. With
// kAxesExact, points 0, 2, 4 and 6 are exact (an integer radius puts them on
// the axes) and are read as they are, which is what 1 * s + 0 * s gives.
template <bool kAxesExact, bool kBins>
__attribute__((always_inline)) inline void varianceEightBody(const PointRows* pr, int32_t n, const VarBins* binning,
                                                             double* __restrict out, int32_t* __restrict bin) {
    const double* t[8];
    const double* b[8];
    for (int k = 0; k < 8; ++k) {
        t[k] = pr[k].top;
        b[k] = (pr[k].bottom != nullptr ? pr[k].bottom : t[k]);
    }
    const VarBins binOf = kBins ? *binning : VarBins(1, 0, 1);
    const double* __restrict t0 = t[0];
    const double* __restrict t1 = t[1];
    const double* __restrict t2 = t[2];
    const double* __restrict t3 = t[3];
    const double* __restrict t4 = t[4];
    const double* __restrict t5 = t[5];
    const double* __restrict t6 = t[6];
    const double* __restrict t7 = t[7];
    const double* __restrict b0 = b[0];
    const double* __restrict b1 = b[1];
    const double* __restrict b2 = b[2];
    const double* __restrict b3 = b[3];
    const double* __restrict b4 = b[4];
    const double* __restrict b5 = b[5];
    const double* __restrict b6 = b[6];
    const double* __restrict b7 = b[7];
    const double a0 = pr[0].wr0, a1 = pr[1].wr0, a2 = pr[2].wr0, a3 = pr[3].wr0;
    const double a4 = pr[4].wr0, a5 = pr[5].wr0, a6 = pr[6].wr0, a7 = pr[7].wr0;
    const double c0 = pr[0].wr1, c1 = pr[1].wr1, c2 = pr[2].wr1, c3 = pr[3].wr1;
    const double c4 = pr[4].wr1, c5 = pr[5].wr1, c6 = pr[6].wr1, c7 = pr[7].wr1;
    for (int32_t x = 0; x < n; ++x) {
        const double v0 = kAxesExact ? t0[x] : a0 * t0[x] + c0 * b0[x];
        const double v1 = a1 * t1[x] + c1 * b1[x];
        const double v2 = kAxesExact ? t2[x] : a2 * t2[x] + c2 * b2[x];
        const double v3 = a3 * t3[x] + c3 * b3[x];
        const double v4 = kAxesExact ? t4[x] : a4 * t4[x] + c4 * b4[x];
        const double v5 = a5 * t5[x] + c5 * b5[x];
        const double v6 = kAxesExact ? t6[x] : a6 * t6[x] + c6 * b6[x];
        const double v7 = a7 * t7[x] + c7 * b7[x];
        const double sum = v0 + v1 + v2 + v3 + v4 + v5 + v6 + v7;
        const double squares = v0 * v0 + v1 * v1 + v2 * v2 + v3 * v3 + v4 * v4 + v5 * v5 + v6 * v6 + v7 * v7;
        const double mean = sum / 8.0;
        const double var = squares / 8.0 - mean * mean;
        const double value = var != 0 ? var : std::numeric_limits<double>::quiet_NaN();
        if (kBins) {
            bin[x] = binOf(value);
        } else {
            out[x] = value;
        }
    }
}

using EightKernel = void (*)(const PointRows*, int32_t, const VarBins*, double*, int32_t*);

QX_CLONES void varianceEight(const PointRows* pr, int32_t n, const VarBins* binning, double* out, int32_t* bin) {
    varianceEightBody<false, false>(pr, n, binning, out, bin);
}

QX_CLONES void varianceEightAxes(const PointRows* pr, int32_t n, const VarBins* binning, double* out, int32_t* bin) {
    varianceEightBody<true, false>(pr, n, binning, out, bin);
}

QX_CLONES void binsEight(const PointRows* pr, int32_t n, const VarBins* binning, double* out, int32_t* bin) {
    varianceEightBody<false, true>(pr, n, binning, out, bin);
}

QX_CLONES void binsEightAxes(const PointRows* pr, int32_t n, const VarBins* binning, double* out, int32_t* bin) {
    varianceEightBody<true, true>(pr, n, binning, out, bin);
}

// The variance of the P samples of each pixel of row y (NaN where it is 0),
// summed in point order as sum x^2 / P - (sum x / P)^2, into out; with
// `binning`, their bins into `bin` (out is then scratch).
void varianceRow(const Circle& circle, Rows& rows, int32_t y, int32_t columns, double* sum, double* out,
                 const VarBins* binning = nullptr, int32_t* bin = nullptr) {
    std::vector<PointRows>& point = pointRowsOf(circle, rows, y);
    if (point.size() == 8) {
        const bool axes = point[0].bottom == nullptr && point[2].bottom == nullptr && point[4].bottom == nullptr &&
                          point[6].bottom == nullptr;
        const EightKernel kernel =
            binning != nullptr ? (axes ? binsEightAxes : binsEight) : (axes ? varianceEightAxes : varianceEight);
        kernel(point.data(), columns, binning, out, bin);
        return;
    }
    for (int32_t x0 = 0; x0 < columns; x0 += kBlock) {
        const int32_t n = std::min(kBlock, columns - x0);
        std::fill(sum + x0, sum + x0 + n, 0.0);
        std::fill(out + x0, out + x0 + n, 0.0);
        const std::size_t grouped = point.size() / 4 * 4;
        for (std::size_t p = 0; p < grouped; p += 4) addFour(&point[p], x0, n, sum + x0, out + x0);
        for (std::size_t p = grouped; p < point.size(); ++p) {
            PointRows pr = point[p];
            pr.top += x0;
            if (pr.bottom == nullptr) {
                addExact(pr.top, n, sum + x0, out + x0);
            } else {
                pr.bottom += x0;
                addMixed(pr, n, sum + x0, out + x0);
            }
        }
    }
    finishVariance(static_cast<double>(circle.points.size()), columns, sum, out);
    if (binning != nullptr) binValues(*binning, out, columns, bin);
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
QX_POPCNT_CLONES void mapCodes(const CodeMap& map, const uint64_t* code,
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

// Calls use(y, row of bins) for every row of the image (see VarBins).
template <typename Use>
void forEachVarianceBinRow(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                           int32_t points, double radius, const VarBins& binning, const Use& use) {
    const Circle circle = makeCircle(points, radius, rows, columns);
    Rows source(pixels, rows, columns, stride, circle);
    std::vector<double> sum(static_cast<std::size_t>(columns));
    std::vector<double> values(static_cast<std::size_t>(columns));
    std::vector<int32_t> bins(static_cast<std::size_t>(columns));
    for (int32_t y = 0; y < rows; ++y) {
        varianceRow(circle, source, y, columns, sum.data(), values.data(), &binning, bins.data());
        use(y, bins.data());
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

// Histograms of cells, (bins per cell) x cells, counted in four interleaved
// copies: neighbouring pixels often share a bin (paper, flat areas), and one
// copy would make every count wait for the one before it. Large histograms
// (2^P bins) keep one copy: their bins are rarely hit twice in a row.
class Counter {
public:
    Counter(std::size_t cells, std::size_t bins, int32_t gridColumns, const std::vector<int32_t>& columnCell)
        : size(cells * bins), bins(bins), gridColumns(gridColumns), columnCell(columnCell),
          count(size <= (std::size_t(1) << 16) ? 4 : 1), copies(count * size, 0) {}

    // Adds the bins of one row of pixels, which lies in cell row `cellRow`.
    template <typename T>
    void addRow(int32_t cellRow, const T* bin, int32_t n) {
        const std::size_t base = static_cast<std::size_t>(cellRow) * static_cast<std::size_t>(gridColumns) * bins;
        uint64_t* c0 = copies.data() + base;
        uint64_t* c1 = count == 4 ? c0 + size : c0;
        uint64_t* c2 = count == 4 ? c1 + size : c0;
        uint64_t* c3 = count == 4 ? c2 + size : c0;
        int32_t x = 0;
        if (gridColumns == 1) {
            for (; x + 4 <= n; x += 4) {
                ++c0[bin[x]];
                ++c1[bin[x + 1]];
                ++c2[bin[x + 2]];
                ++c3[bin[x + 3]];
            }
            for (; x < n; ++x) ++c0[bin[x]];
            return;
        }
        const int32_t* cell = columnCell.data();
        const auto at = [&](int32_t i) { return static_cast<std::size_t>(cell[i]) * bins + bin[i]; };
        for (; x + 4 <= n; x += 4) {
            ++c0[at(x)];
            ++c1[at(x + 1)];
            ++c2[at(x + 2)];
            ++c3[at(x + 3)];
        }
        for (; x < n; ++x) ++c0[at(x)];
    }

    // Count of bin b of cell c.
    uint64_t total(std::size_t c, std::size_t b) const {
        const std::size_t i = c * bins + b;
        uint64_t sum = 0;
        for (std::size_t k = 0; k < count; ++k) sum += copies[k * size + i];
        return sum;
    }

private:
    std::size_t size, bins;
    int32_t gridColumns;
    const std::vector<int32_t>& columnCell;
    std::size_t count;
    std::vector<uint64_t> copies;
};

// Adds the codes of each pixel to the histogram of its cell (`bins` per
// cell, cells row by row). For small P the raw codes are counted first and
// folded into the method's bins at the end, which saves the per-pixel
// mapping; otherwise each row is mapped and counted.
void countCodes(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride, int32_t P,
                double R, const CodeMap& map, const std::vector<int32_t>& rowCell,
                const std::vector<int32_t>& columnCell, int32_t gx, std::size_t bins, std::vector<uint64_t>& counts) {
    const std::size_t cells = counts.size() / bins;
    // Worth it only when the image has several pixels per raw bin to fill.
    const std::size_t rawBins = P <= 16 ? cells << P : 0;
    if (P <= 16 && rawBins <= (std::size_t(1) << 18) && uint64_t(rows) * uint64_t(columns) >= 4 * rawBins) {
        const std::size_t codes = std::size_t(1) << P;
        Counter raw(cells, codes, gx, columnCell);
        forEachCodeRow(pixels, rows, columns, stride, P, R,
                       [&](int32_t y, const uint64_t* code) { raw.addRow(rowCell[y], code, columns); });
        const std::vector<uint32_t> table = codeTable(map, P);
        for (std::size_t cell = 0; cell < cells; ++cell) {
            for (std::size_t c = 0; c < codes; ++c) counts[cell * bins + table[c]] += raw.total(cell, c);
        }
        return;
    }
    Counter counter(cells, bins, gx, columnCell);
    std::vector<uint32_t> mapped(static_cast<std::size_t>(columns));
    forEachCodeRow(pixels, rows, columns, stride, P, R, [&](int32_t y, const uint64_t* code) {
        mapCodes(map, code, columns, mapped.data());
        counter.addRow(rowCell[y], mapped.data(), columns);
    });
    for (std::size_t cell = 0; cell < cells; ++cell) {
        for (std::size_t b = 0; b < bins; ++b) counts[cell * bins + b] = counter.total(cell, b);
    }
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
            // One more bin per cell takes the values outside the range; dropped below.
            const VarBins binning(settings.varBins, settings.varLow, settings.varHigh);
            Counter withOutside(cells, bins + 1, gx, columnCell);
            forEachVarianceBinRow(pixels, rows, columns, stride, P, R, binning, [&](int32_t y, const int32_t* bin) {
                withOutside.addRow(rowCell[y], bin, columns);
            });
            for (std::size_t c = 0; c < cells; ++c) {
                for (std::size_t b = 0; b < bins; ++b) counts[c * bins + b] = withOutside.total(c, b);
            }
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
