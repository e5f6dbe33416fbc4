// Local binary pattern histograms.
#include "features/qxlbpextractor.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "image/qxexception.h"
#include "imageio/qxatomicfile.h"

namespace {
const char* const kQxModule = "qxlbpextractor";

struct SamplePoint {
    int32_t dx = 0, dy = 0;
    double fx = 0, fy = 0;
};
std::array<SamplePoint, 8> gSampling{};
// Filled once, whichever thread asks first; readers then see a complete table.
std::once_flag gSamplingOnce;

void fillSamplingTable();

// The code loop is the larger part of a small page's histogram; AVX2
// doubles its vector width, chosen at run time so a baseline x86-64 build
// still gets it. Not under ThreadSanitizer: the clones' resolver runs before
// its runtime is ready.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define QX_CODE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QX_CODE_CLONES
#endif

// Codes of `count` consecutive centres. Written so the compiler turns it
// into byte vector compares.
template <int32_t kCount>
__attribute__((always_inline)) inline void codeSpan(const unsigned char* __restrict up,
                                                    const unsigned char* __restrict mid,
                                                    const unsigned char* __restrict down, int32_t count,
                                                    unsigned char* __restrict codes) {
    for (int32_t x = 0; x < (kCount > 0 ? kCount : count); ++x) {
        const unsigned char c = mid[x + 1];
        codes[x] = static_cast<unsigned char>(
            (up[x] >= c) | ((up[x + 1] >= c) << 1) | ((up[x + 2] >= c) << 2) |
            ((mid[x + 2] >= c) << 3) | ((down[x + 2] >= c) << 4) | ((down[x + 1] >= c) << 5) |
            ((down[x] >= c) << 6) | ((mid[x] >= c) << 7));
    }
}

// Codes of one row of centres, in blocks of 32 (one AVX2 register of
// bytes). A row's last, partial block is done as the full block that ends
// at the row's end, recomputing a few codes rather than running the
// compiler's narrower and scalar tail loops: on a 256-wide page those cost
// more than the whole rest of the row.
QX_CODE_CLONES void codeRow(const unsigned char* __restrict up, const unsigned char* __restrict mid,
                            const unsigned char* __restrict down, int32_t count,
                            unsigned char* __restrict codes) {
    constexpr int32_t kBlock = 32;
    if (count < kBlock) {
        codeSpan<0>(up, mid, down, count, codes);
        return;
    }
    int32_t x = 0;
    for (; x + kBlock <= count; x += kBlock) codeSpan<kBlock>(up + x, mid + x, down + x, kBlock, codes + x);
    if (x < count) {
        x = count - kBlock;
        codeSpan<kBlock>(up + x, mid + x, down + x, kBlock, codes + x);
    }
}

// Neighbour value >= centre, as the sign bit of centre - neighbour - 1.
inline int32_t geBit(int32_t neighbour, int32_t centre) {
    return static_cast<int32_t>((static_cast<uint32_t>(centre) - static_cast<uint32_t>(neighbour) - 1u) >> 31);
}
// Appends the decimal text of `value` and a comma.
void appendItem(std::string& text, int32_t value) {
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    text.append(p, end);
    text.push_back(',');
}

// Writes all of `text` to the open file `fd`; false with errno on failure.
bool writeWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `path` by a file holding `text` through the library's atomic
// save: the text goes to a temporary file beside it, renamed over `path`
// only once complete, so a write that fails part-way (a full disk, a size
// limit) leaves the old file as it was and no stray file behind. On
// failure errno says why.
bool replaceFileContent(const std::string& path, const std::string& text) {
    try {
        QxAtomicFile file(path.c_str(), "QxLBPExtractor::qxWriteHistogram");
        // A target written directly (a device, a pipe) has no open file yet.
        int fd = file.qxGetDescriptor();
        const bool own = fd < 0;
        if (own) fd = ::open(file.qxGetPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = writeWhole(fd, text);
        const int error = errno;
        const bool closed = !own || ::close(fd) == 0;
        errno = error;
        if (!written || !closed) return false;  // the temporary file goes with `file`
        file.qxCommit();  // closes the temporary file: a failing close fails the save
        return true;
    } catch (const QxException&) {
        return false;  // QxAtomicFile leaves errno at the system's reason
    }
}
}  // namespace

std::vector<int32_t> QxLBPExtractor::qxComputeHistogram(QxImage image) {
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "<QxLBPExtractor::qxComputeHistogram()> Image Data is NULL!");
    }
    if (image.qxGetDepth() != 8) {
        QX_THROW(7, "<QxLBPExtractor::qxComputeHistogram()> A QX_BYTE image expected!");
    }
    int32_t result[256];
    qxLBPHistogramBytes(image.qxGetData(), image.qxGetHeight(), image.qxGetWidth(),
                        image.qxGetRowBytes(), result);
    histogram.insert(histogram.end(), result, result + 256);
    return histogram;
}

bool QxLBPExtractor::qxWriteHistogram(const std::string& fileName) const {
    return qxWriteHistogramFile(fileName, histogram);
}

std::string QxLBPExtractor::qxHistogramText(const std::vector<int32_t>& counts) {
    std::string text;
    text.reserve(counts.size() * 8);
    for (const int32_t count : counts) appendItem(text, count);
    return text;
}

bool QxLBPExtractor::qxWriteHistogramFile(const std::string& fileName, const std::vector<int32_t>& counts) {
    return replaceFileContent(fileName, qxHistogramText(counts));
}

bool QxLBPExtractor::qxWriteTextFile(const std::string& fileName, const std::string& text) {
    return replaceFileContent(fileName, text);
}

void QxLBPExtractor::qxLBPHistogramBytes(const unsigned char* pixels, int32_t rows, int32_t columns,
                                         std::ptrdiff_t stride, int32_t* result) {
    std::memset(result, 0, 256 * sizeof(int32_t));
    if (rows < 3 || columns < 3) return;
    const int32_t inner = columns - 2;
    std::vector<unsigned char> codes(static_cast<std::size_t>(inner) + 3);
    // Four interleaved tables so consecutive equal codes (the norm on a
    // white page) do not serialise on one counter.
    std::vector<uint32_t> tables(4 * 256, 0);
    uint32_t* t0 = tables.data();
    uint32_t* t1 = t0 + 256;
    uint32_t* t2 = t1 + 256;
    uint32_t* t3 = t2 + 256;
    for (int32_t y = 0; y < rows - 2; ++y) {
        const unsigned char* up = pixels + y * stride;
        codeRow(up, up + stride, up + 2 * stride, inner, codes.data());
        const unsigned char* c = codes.data();
        int32_t x = 0;
        for (; x + 4 <= inner; x += 4) {
            ++t0[c[x]];
            ++t1[c[x + 1]];
            ++t2[c[x + 2]];
            ++t3[c[x + 3]];
        }
        for (; x < inner; ++x) ++t0[c[x]];
    }
    for (int k = 0; k < 256; ++k) {
        result[k] = static_cast<int32_t>(t0[k] + t1[k] + t2[k] + t3[k]);
    }
}

void QxLBPExtractor::qxLBPHistogram(const int32_t* pixels, int32_t rows, int32_t columns, int32_t* result,
                                    int32_t interpolated) {
    std::memset(result, 0, 256 * sizeof(int32_t));
    if (rows < 3 || columns < 3) return;
    if (interpolated) qxLBPInitSamplingTable();
    // One pointer per neighbour, all advanced together.
    const int32_t* p0 = pixels;                    // (-1,-1)
    const int32_t* p1 = pixels + 1;                // (-1, 0)
    const int32_t* p2 = pixels + 2;                // (-1,+1)
    const int32_t* p7 = pixels + columns;          // ( 0,-1)
    const int32_t* pc = pixels + columns + 1;      // centre
    const int32_t* p3 = pixels + columns + 2;      // ( 0,+1)
    const int32_t* p6 = pixels + 2 * columns;      // (+1,-1)
    const int32_t* p5 = pixels + 2 * columns + 1;  // (+1, 0)
    const int32_t* p4 = pixels + 2 * columns + 2;  // (+1,+1)
    auto diagonal = [&](const int32_t* centre, int index) {
        const SamplePoint& s = gSampling[index];
        const double v = qxLBPInterpolate(centre + s.dy * columns + s.dx, index, columns);
        return static_cast<int32_t>(v + 0.5);
    };
    for (int32_t y = 0; y < rows - 2; ++y) {
        for (int32_t x = 0; x < columns - 2; ++x) {
            const int32_t c = *pc;
            int32_t code = (geBit(*p1, c) << 1) | (geBit(*p3, c) << 3) | (geBit(*p5, c) << 5) |
                           (geBit(*p7, c) << 7);
            if (interpolated) {
                code |= geBit(diagonal(pc, 5), c) | (geBit(diagonal(pc, 7), c) << 2) |
                        (geBit(diagonal(pc, 1), c) << 4) | (geBit(diagonal(pc, 3), c) << 6);
            } else {
                code |= geBit(*p0, c) | (geBit(*p2, c) << 2) | (geBit(*p4, c) << 4) | (geBit(*p6, c) << 6);
            }
            ++result[code];
            ++p0, ++p1, ++p2, ++p3, ++p4, ++p5, ++p6, ++p7, ++pc;
        }
        p0 += 2, p1 += 2, p2 += 2, p3 += 2, p4 += 2, p5 += 2, p6 += 2, p7 += 2, pc += 2;
    }
}

namespace {
void fillSamplingTable() {
    for (int i = 0; i < 8; ++i) {
        const double angle = i * 0.7853981625;
        const double tx = 1.0 * std::cos(angle);
        const double ty = 1.0 * std::sin(angle);
        SamplePoint& s = gSampling[i];
        s.dx = static_cast<int32_t>(tx);
        s.dy = static_cast<int32_t>(ty);
        s.fx = tx - s.dx;
        s.fy = ty - s.dy;
        if (s.fx > -1e-10 && s.fx < 1e-10) s.fx = 0;
        if (s.fy > -1e-10 && s.fy < 1e-10) s.fy = 0;
        if (tx < 0 && s.fx != 0) {
            s.dx -= 1;
            s.fx += 1.0;
        }
        if (ty < 0 && s.fy != 0) {
            s.dy -= 1;
            s.fy += 1.0;
        }
    }
}
}  // namespace

void QxLBPExtractor::qxLBPInitSamplingTable() { std::call_once(gSamplingOnce, fillSamplingTable); }

double QxLBPExtractor::qxLBPInterpolate(const int32_t* corner, int32_t index, int32_t columns) {
    const double fx = gSampling[index].fx;
    const double fy = gSampling[index].fy;
    const double p00 = corner[0], p01 = corner[1], p10 = corner[columns], p11 = corner[columns + 1];
    return p00 * (1 - fx) * (1 - fy) + p01 * fx * (1 - fy) + p10 * (1 - fx) * fy + p11 * fx * fy;
}
