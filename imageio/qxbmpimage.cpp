// Windows bitmap handler: one decoder and one encoder over QxIOStream.
//
// Layout of a file: a 14-byte file header ("BM", file size, reserved, data
// offset), an information header whose first field is its own size, for
// BITFIELDS files with a 40-byte header three 4-byte masks, a colour table,
// and at the data offset the rows, bottom row first, each padded to a
// multiple of 4 bytes. All values are little-endian.
//
// Nothing is trusted: the headers are read whole and checked, sizes are
// computed in 64 bits and compared with the bytes actually present before
// anything is allocated, and every read is checked, so a short or lying file
// ends in one QxException, the same from a file and from memory.
#include "imageio/qxbmpimage.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxcodecio.h"
#include "imageio/qxfilebasedio.h"
#include "imageio/qxmemorybasedio.h"
#include "imageio/qxresolution.h"

namespace {
const char* const kQxModule = "qxbmpimage";

constexpr uint16_t kMagic = 19778;  // "BM" read little-endian
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit sides, 3-byte colours
constexpr uint32_t kMaxHeaderBytes = 124;
// Even where the library's pixel limit is raised, no bitmap beyond this is
// decoded: its buffer could not be indexed by the 32-bit row arithmetic.
constexpr uint64_t kMaxPixels = uint64_t(1) << 30;
constexpr uint64_t kUnknownSize = std::numeric_limits<uint64_t>::max();

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

const char* const kLoadFailure = "<QxBMPImage::qxLoadImage()> Unknown File Format";

QxLogger& logger() { return *QxLogger::qxGetInstance(); }

// Code 4 naming the load and what is wrong with the data.
#define QX_THROW_LOAD(detail) QX_THROW(4, std::string("<QxBMPImage::qxLoadImage()> ") + (detail))

uint16_t u16At(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t u32At(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int32_t i32At(const unsigned char* p) { return static_cast<int32_t>(u32At(p)); }

void putU16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void putU32(unsigned char* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

// ---------------------------------------------------------------------------
// Reading

// A stream that knows how many bytes it holds, so no read is attempted past
// the end and a short file fails the same way whichever stream carries it.
class Reader {
public:
    Reader(QxIOStream& stream_, uint64_t available_) : stream(stream_), available(available_) {}

    // Reads exactly `count` bytes or throws code 4.
    void read(void* dest, uint64_t count) {
        if (count == 0) return;
        if (count > remaining() || count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
            stream.qxRead(dest, static_cast<int32_t>(count)) <= 0) {
            logger().qxPrint("Image read failed\n", 1);
            QX_THROW(4, kLoadFailure);
        }
        position += count;
    }

    // Reads and drops bytes up to `offset` (never backwards).
    void skipTo(uint64_t offset) {
        unsigned char scratch[4096];
        while (position < offset) read(scratch, std::min<uint64_t>(sizeof scratch, offset - position));
    }

    uint64_t tell() const { return position; }
    uint64_t remaining() const { return available == kUnknownSize ? kUnknownSize : available - position; }
    uint64_t size() const { return available; }

private:
    QxIOStream& stream;
    uint64_t available;
    uint64_t position = 0;
};

// Byte-wise access for RLE data, read from the stream in blocks.
class ByteSource {
public:
    explicit ByteSource(Reader& reader_) : reader(reader_) {}

    unsigned char next() {
        if (pos == end) refill();
        return buffer[pos++];
    }

private:
    void refill() {
        const uint64_t left = reader.remaining();
        if (left == 0) QX_THROW_LOAD("RLE data ends before its end-of-bitmap marker");
        end = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), left == kUnknownSize ? 1 : left));
        reader.read(buffer.data(), end);
        pos = 0;
    }

    Reader& reader;
    std::array<unsigned char, 4096> buffer{};
    std::size_t pos = 0;
    std::size_t end = 0;
};

struct Header {
    uint16_t id = 0;
    uint32_t fileSize = 0;
    uint32_t dataOffset = 0;
    uint32_t infoSize = 0;
    int64_t width = 0;
    int64_t height = 0;
    uint16_t planes = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
    std::array<uint32_t, 3> masks{};  // red, green, blue
    uint32_t headerEnd = 0;           // file offset after the headers and masks
    uint32_t entryBytes = 4;          // bytes per colour-table entry
};

bool knownInfoSize(uint32_t size) {
    for (uint32_t known : {kCoreHeaderBytes, 40U, 52U, 56U, 108U, 124U}) {
        if (size == known) return true;
    }
    return false;
}

void parseInfoHeader(const unsigned char* info, Header& h) {
    if (h.infoSize == kCoreHeaderBytes) {
        h.width = u16At(info + 4);
        h.height = u16At(info + 6);
        h.planes = u16At(info + 8);
        h.bits = u16At(info + 10);
        h.entryBytes = 3;
        return;
    }
    h.width = i32At(info + 4);
    h.height = i32At(info + 8);
    h.planes = u16At(info + 12);
    h.bits = u16At(info + 14);
    h.compression = u32At(info + 16);
    h.imageSize = u32At(info + 20);
    h.xResolution = i32At(info + 24);
    h.yResolution = i32At(info + 28);
    h.coloursUsed = u32At(info + 32);
    h.coloursImportant = u32At(info + 36);
    if (h.infoSize >= 52) {
        for (int i = 0; i < 3; ++i) h.masks[i] = u32At(info + 40 + 4 * i);
    }
}

void logHeader(const Header& h) {
    QxLogger& log = logger();
    log.qxPrintf(2, "Image size = %d x %d\n", static_cast<int>(h.width), static_cast<int>(h.height));
    log.qxPrintf(2, "Number of colour planes is %d\n", h.planes);
    log.qxPrintf(2, "Bits per pixel is %d\n", h.bits);
    log.qxPrintf(2, "Compression type is %d\n", static_cast<int>(h.compression));
    log.qxPrintf(2, "infoheader.imagesize  is %d\n", static_cast<int>(h.imageSize));
    log.qxPrintf(2, "infoheader.xresolution is %d\n", h.xResolution);
    log.qxPrintf(2, "infoheader.yresolution is %d\n", h.yResolution);
    log.qxPrintf(2, "Number of colours is %d\n", static_cast<int>(h.coloursUsed));
    log.qxPrintf(2, "Number of required colours is %d\n", static_cast<int>(h.coloursImportant));
}

// Reads both headers (and the masks of a BITFIELDS file with a 40-byte
// header) and applies the checks that need nothing but the header.
Header readHeader(Reader& reader) {
    unsigned char fileHeader[kFileHeaderBytes + 4];
    reader.read(fileHeader, sizeof fileHeader);
    Header h;
    h.id = u16At(fileHeader);
    h.fileSize = u32At(fileHeader + 2);
    h.dataOffset = u32At(fileHeader + 10);
    h.infoSize = u32At(fileHeader + 14);
    logger().qxPrintf(2, "ID is: %d, should be %d\n", h.id, kMagic);
    logger().qxPrintf(2, "File size is %d bytes\n", static_cast<int>(h.fileSize));
    logger().qxPrintf(2, "Offset to image data is %d bytes\n", static_cast<int>(h.dataOffset));

    if (h.infoSize != 0 && !knownInfoSize(h.infoSize)) {
        QX_THROW_LOAD("Unsupported information header size " + std::to_string(h.infoSize));
    }
    unsigned char info[kMaxHeaderBytes];
    std::memset(info, 0, sizeof info);
    if (h.infoSize != 0) reader.read(info + 4, h.infoSize - 4);
    parseInfoHeader(info, h);

    if (h.infoSize == 0 || h.width <= 0 || h.height <= 0 || h.bits == 0) {
        QX_THROW_LOAD("Unknown File Format. Size, width, and height must be postive values.");
    }
    if (h.compression > kBitfields) {
        QX_THROW_LOAD("Unknown BMP Compression Method.  Possible compression types are 0-3.");
    }
    logHeader(h);

    if (h.compression == kBitfields && h.infoSize == kInfoHeaderBytes) {
        unsigned char masks[12];
        reader.read(masks, sizeof masks);
        for (int i = 0; i < 3; ++i) h.masks[i] = u32At(masks + 4 * i);
    }
    h.headerEnd = static_cast<uint32_t>(reader.tell());
    return h;
}

bool hasColourTable(const Header& h) { return h.bits <= 8; }

// File bytes per stored row, padding included.
uint64_t fileStride(const Header& h) { return (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4; }

void checkBitsAndCompression(const Header& h) {
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        QX_THROW(11, "Encountered unsupported infoheader.bits in bmp file");
    }
    const bool fits = (h.compression == kRgb) || (h.compression == kRle8 && h.bits == 8) ||
                      (h.compression == kRle4 && h.bits == 4) ||
                      (h.compression == kBitfields && (h.bits == 16 || h.bits == 32));
    if (!fits) {
        QX_THROW_LOAD("Compression type " + std::to_string(h.compression) + " does not fit " +
                  std::to_string(h.bits) + " bits per pixel");
    }
}

// The number of colour-table entries to read: the colours-used count when
// given (at most 2^bits), else 2^bits, and never more than fit before the
// pixel data. Checks the sizes against the bytes present.
uint32_t checkLayout(const Header& h, uint64_t available) {
    checkBitsAndCompression(h);
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    if (pixels > kMaxPixels) {
        QX_THROW_LOAD("Image too large: " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels");
    }
    QX_CHECK_PIXEL_LIMIT(h.width, h.height, 4, "<QxBMPImage::qxLoadImage()>");
    if (fileStride(h) > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        QX_THROW_LOAD("Rows too long: " + std::to_string(h.width) + " pixels");
    }
    if (h.dataOffset < h.headerEnd || h.dataOffset > available) {
        QX_THROW_LOAD("Pixel data offset " + std::to_string(h.dataOffset) + " lies outside the file's data");
    }
    if (h.compression != kRle8 && h.compression != kRle4 &&
        fileStride(h) * static_cast<uint64_t>(h.height) > available - h.dataOffset) {
        QX_THROW_LOAD("Pixel data larger than the bytes present");
    }
    if (!hasColourTable(h)) return 0;
    const uint32_t full = 1U << h.bits;
    uint32_t entries = (h.coloursUsed != 0 && h.infoSize != kCoreHeaderBytes) ? std::min(h.coloursUsed, full) : full;
    entries = static_cast<uint32_t>(std::min<uint64_t>(entries, (h.dataOffset - h.headerEnd) / h.entryBytes));
    if (entries == 0) QX_THROW_LOAD("No colour table");
    return entries;
}

// The colour table as red, green, blue triples.
struct Palette {
    std::array<unsigned char, 256 * 3> rgb{};
    uint32_t entries = 0;
};

Palette readPalette(Reader& reader, const Header& h, uint32_t entries) {
    std::array<unsigned char, 256 * 4> raw{};
    reader.read(raw.data(), static_cast<uint64_t>(entries) * h.entryBytes);
    Palette palette;
    palette.entries = entries;
    QxLogger& log = logger();
    for (uint32_t i = 0; i < entries; ++i) {
        const unsigned char* e = raw.data() + i * h.entryBytes;
        unsigned char* out = palette.rgb.data() + 3 * i;
        out[0] = e[2];
        out[1] = e[1];
        out[2] = e[0];
        log.qxPrintf(1, "%3d\t%3d\t%3d\t%3d\n", static_cast<int>(i), out[0], out[1], out[2]);
    }
    return palette;
}

[[noreturn]] void throwBadIndex(uint32_t index, uint32_t entries) {
    QX_THROW_LOAD("Palette index " + std::to_string(index) + " beyond the " + std::to_string(entries) +
              "-entry colour table");
}

void putIndex(const Palette& palette, uint32_t index, unsigned char* out) {
    if (index >= palette.entries) throwBadIndex(index, palette.entries);
    std::memcpy(out, palette.rgb.data() + 3 * index, 3);
}

// One bitfield channel scaled to 0..255: ((pixel & mask) >> shift) * 255 / max,
// truncated, so an 8-bit mask gives its byte unchanged.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint64_t max = 0;

    explicit Channel(uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1U) == 0) ++shift;
        max = mask >> shift;
    }
    unsigned char operator()(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<unsigned char>(v * 255 / max);
    }
};

// Rows are read and written in blocks of about this many bytes: few
// enough calls that the system's cost per call stays small beside the
// copying, small enough to stay in the last-level cache between the read
// (or the conversion) and the next step.
constexpr std::size_t kBlockBytes = 1024 * 1024;
constexpr std::size_t kWriteBlockBytes = 2 * kBlockBytes;  // see encode

std::size_t rowsPerBlock(std::size_t stride) { return std::max<std::size_t>(1, kBlockBytes / stride); }

// Reads the stored rows a block at a time and hands each to `convert` with
// the output row it belongs to (rows are stored bottom-up).
template <typename Convert>
void readRows(Reader& reader, const Header& h, QxImage& image, Convert convert) {
    const std::size_t stride = static_cast<std::size_t>(fileStride(h));
    const int32_t height = image.qxGetHeight();
    const std::size_t perBlock = std::min<std::size_t>(rowsPerBlock(stride), static_cast<std::size_t>(height));
    std::vector<unsigned char> block(perBlock * stride);
    unsigned char* const data = image.qxGetData();
    const std::size_t rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    for (int32_t y = height - 1; y >= 0;) {
        const std::size_t rows = std::min<std::size_t>(perBlock, static_cast<std::size_t>(y) + 1);
        reader.read(block.data(), rows * stride);
        for (std::size_t i = 0; i < rows; ++i, --y) {
            convert(block.data() + i * stride, data + static_cast<std::size_t>(y) * rowBytes);
        }
    }
}

// Whether table entry 0 is brighter than entry 1 (a missing entry is black).
bool whiteFirst(const Palette& p) {
    auto luma = [&](uint32_t i) {
        if (i >= p.entries) return 0U;
        const unsigned char* c = p.rgb.data() + 3 * i;
        return 299U * c[0] + 587U * c[1] + 114U * c[2];
    };
    return luma(0) > luma(1);
}

void decodeBinary(Reader& reader, const Header& h, const Palette& palette, QxImage& image) {
    const int32_t width = image.qxGetWidth();
    const std::size_t bytes = static_cast<std::size_t>(image.qxGetRowBytes());
    const unsigned char flip = whiteFirst(palette) ? 0xFF : 0x00;
    const unsigned char lastMask = static_cast<unsigned char>(0xFF << ((8 - width % 8) % 8));
    readRows(reader, h, image, [&](const unsigned char* in, unsigned char* out) {
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned char mask = i + 1 == bytes ? lastMask : 0xFF;
            if (palette.entries < 2 && (in[i] & mask) != 0) throwBadIndex(1, palette.entries);
            out[i] = static_cast<unsigned char>((in[i] ^ flip) & mask);
        }
    });
}

void decodeIndexed(Reader& reader, const Header& h, const Palette& palette, QxImage& image) {
    const int32_t width = image.qxGetWidth();
    if (h.bits == 8) {
        readRows(reader, h, image, [&](const unsigned char* in, unsigned char* out) {
            for (int32_t x = 0; x < width; ++x, out += 3) putIndex(palette, in[x], out);
        });
        return;
    }
    readRows(reader, h, image, [&](const unsigned char* in, unsigned char* out) {
        for (int32_t x = 0; x < width; ++x, out += 3) {
            const unsigned char byte = in[x / 2];
            putIndex(palette, (x & 1) == 0 ? byte >> 4 : byte & 0x0F, out);
        }
    });
}

// B, G, R (and one unused byte when `step` is 4) to R, G, B, or back.
void swapRedBlueScalar(const unsigned char* in, unsigned char* out, int32_t width, int32_t step) {
    for (int32_t x = 0; x < width; ++x, in += step, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with one byte shuffle per 16 bytes: 5 pixels of 3 bytes or 4 of
// 4 bytes a step. Each store writes 16 bytes of which the last ones are
// rewritten by the next step; the loop stops while every load and store
// still lies inside its row, and the scalar loop does the rest.
__attribute__((target("ssse3"))) void swapRedBlueSsse3(const unsigned char* in, unsigned char* out,
                                                       int32_t width, int32_t step) {
    const int32_t perStep = step == 3 ? 5 : 4;
    const __m128i order = step == 3 ? _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15)
                                    : _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int32_t x = 0;
    for (; x + 6 <= width; x += perStep, in += perStep * step, out += perStep * 3) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, order));
    }
    swapRedBlueScalar(in, out, width - x, step);
}

bool hasSsse3() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}

// Exchanging two rows with blue and red swapped (or one row with itself)
// goes in steps that each load the next bytes of both rows before storing
// their own: a step's store reaches one or two bytes into the next step's
// pixels, so the next loads must see the rows as they were (and need not
// wait on the stores). The registers then hold the original first bytes of
// the pixels left over, which finishExchange completes through `spare`.

// The last `pixels` pixels of rows `a` and `b`, whose first `held` bytes
// (fewer than the pixels' bytes) may have been overwritten and are given as
// they were in `heldA` and `heldB`. `spare` holds 128 bytes.
void finishExchange(unsigned char* a, unsigned char* b, int32_t pixels, const unsigned char* heldA,
                    const unsigned char* heldB, std::size_t held, unsigned char* spare) {
    const std::size_t bytes = 3 * static_cast<std::size_t>(pixels);
    unsigned char* const restA = spare;
    unsigned char* const restB = spare + 64;
    std::memcpy(restA, heldA, held);
    std::memcpy(restB, heldB, held);
    std::memcpy(restA + held, a + held, bytes - held);
    std::memcpy(restB + held, b + held, bytes - held);
    swapRedBlueScalar(restB, a, pixels, 3);
    swapRedBlueScalar(restA, b, pixels, 3);
}

// 5 pixels a step; rows of at least 6 pixels.
__attribute__((target("ssse3"))) void exchangeRowsSsse3(unsigned char* a, unsigned char* b, int32_t width,
                                                        unsigned char* spare) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    __m128i fromA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i fromB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    int32_t x = 0;
    for (; x + 11 <= width; x += 5, a += 15, b += 15) {
        const __m128i nextA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 15));
        const __m128i nextB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm_shuffle_epi8(fromB, order));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_shuffle_epi8(fromA, order));
        fromA = nextA;
        fromB = nextB;
    }
    alignas(16) unsigned char held[2][16];
    _mm_store_si128(reinterpret_cast<__m128i*>(held[0]), fromA);
    _mm_store_si128(reinterpret_cast<__m128i*>(held[1]), fromB);
    finishExchange(a, b, width - x, held[0], held[1], 16, spare);  // 6 to 10 pixels
}

// Bytes p .. p + 15 in the low lane, p + 15 .. p + 30 in the high one.
#define QX_BMP_HALVES(p) \
    _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>((p) + 15), reinterpret_cast<const __m128i*>(p))

// The lanes back to p and p + 15, the low one first: byte 15 of the low
// lane is not a finished byte, the high lane's first byte is.
__attribute__((target("avx2"))) inline void storeHalves(unsigned char* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 15), _mm256_extracti128_si256(v, 1));
}

// 10 pixels a step, as two 5-pixel halves in the lanes of one register;
// rows of at least 21 pixels.
__attribute__((target("avx2"))) void exchangeRowsAvx2(unsigned char* a, unsigned char* b, int32_t width,
                                                      unsigned char* spare) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15, 2, 1, 0, 5, 4, 3, 8,
                                           7, 6, 11, 10, 9, 14, 13, 12, 15);
    __m256i fromA = QX_BMP_HALVES(a);
    __m256i fromB = QX_BMP_HALVES(b);
    int32_t x = 0;
    for (; x + 21 <= width; x += 10, a += 30, b += 30) {
        const __m256i nextA = QX_BMP_HALVES(a + 30);
        const __m256i nextB = QX_BMP_HALVES(b + 30);
        storeHalves(a, _mm256_shuffle_epi8(fromB, order));
        storeHalves(b, _mm256_shuffle_epi8(fromA, order));
        fromA = nextA;
        fromB = nextB;
    }
    alignas(16) unsigned char held[2][16];  // the low lanes: the first 16 bytes left
    _mm_store_si128(reinterpret_cast<__m128i*>(held[0]), _mm256_castsi256_si128(fromA));
    _mm_store_si128(reinterpret_cast<__m128i*>(held[1]), _mm256_castsi256_si128(fromB));
    finishExchange(a, b, width - x, held[0], held[1], 16, spare);  // 11 to 20 pixels
}
// B, G, R to R, G, B (or back) 10 pixels a step, as two 5-pixel halves in
// the lanes of one register, as swapRedBlueSsse3 does 5; rows of at least
// 21 pixels. The loop stops while every load and store still lies inside
// its row.
__attribute__((target("avx2"))) void swapRedBlue3Avx2(const unsigned char* in, unsigned char* out, int32_t width) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15, 2, 1, 0, 5, 4, 3, 8,
                                           7, 6, 11, 10, 9, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + 21 <= width; x += 10, in += 30, out += 30) storeHalves(out, _mm256_shuffle_epi8(QX_BMP_HALVES(in), order));
    swapRedBlueSsse3(in, out, width - x, 3);
}
#undef QX_BMP_HALVES

bool hasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return has;
}
#endif

void swapRedBlue(const unsigned char* in, unsigned char* out, int32_t width, int32_t step) {
#if defined(__x86_64__) || defined(__i386__)
    if (step == 3 && width >= 21 && hasAvx2()) {
        swapRedBlue3Avx2(in, out, width);
        return;
    }
    if (hasSsse3()) {
        swapRedBlueSsse3(in, out, width, step);
        return;
    }
#endif
    swapRedBlueScalar(in, out, width, step);
}

// Rows `a` and `b` of 3-byte pixels exchanged with blue and red swapped;
// `a` == `b` swaps one row in place. `spare` holds one row, and 128 bytes.
void exchangeRows(unsigned char* a, unsigned char* b, int32_t width, unsigned char* spare) {
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx2() && width >= 21) {
        exchangeRowsAvx2(a, b, width, spare);
        return;
    }
    if (hasSsse3() && width >= 6) {
        exchangeRowsSsse3(a, b, width, spare);
        return;
    }
#endif
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    std::memcpy(spare, a, bytes);
    if (a != b) swapRedBlueScalar(b, a, width, 3);
    swapRedBlueScalar(spare, b, width, 3);
}

// 24-bit rows without padding are the image's rows in reverse order. Each
// block of stored rows is read straight into the image rows it covers (no
// copy through a scratch block), then, while still in cache, put the right
// way up with blue and red swapped.
void decodeUnpaddedBgr(Reader& reader, QxImage& image) {
    const int32_t width = image.qxGetWidth();
    const auto rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    const auto height = static_cast<std::size_t>(image.qxGetHeight());
    const std::size_t perBlock = std::min(rowsPerBlock(rowBytes), height);
    std::vector<unsigned char> spare(std::max<std::size_t>(rowBytes, 128));
    for (std::size_t end = height; end > 0;) {
        const std::size_t rows = std::min(perBlock, end);
        unsigned char* const block = image.qxGetData() + (end - rows) * rowBytes;
        reader.read(block, rows * rowBytes);
        for (std::size_t top = 0; top < (rows + 1) / 2; ++top) {  // the middle row of an odd block with itself
            exchangeRows(block + top * rowBytes, block + (rows - 1 - top) * rowBytes, width, spare.data());
        }
        end -= rows;
    }
}

void decodeBgr(Reader& reader, const Header& h, QxImage& image) {
    const int32_t width = image.qxGetWidth();
    const int32_t step = h.bits / 8;
    if (step == 3 && fileStride(h) == static_cast<uint64_t>(image.qxGetRowBytes())) {
        decodeUnpaddedBgr(reader, image);
        return;
    }
    readRows(reader, h, image,
             [&](const unsigned char* in, unsigned char* out) { swapRedBlue(in, out, width, step); });
}

void decodeMasked(Reader& reader, const Header& h, QxImage& image) {
    std::array<uint32_t, 3> masks = h.masks;
    if (h.compression != kBitfields) masks = {0x7C00, 0x03E0, 0x001F};  // 16-bit default 5-5-5
    const Channel red(masks[0]);
    const Channel green(masks[1]);
    const Channel blue(masks[2]);
    const int32_t width = image.qxGetWidth();
    const bool wide = h.bits == 32;
    readRows(reader, h, image, [&](const unsigned char* in, unsigned char* out) {
        for (int32_t x = 0; x < width; ++x, out += 3) {
            const uint32_t pixel = wide ? u32At(in + 4 * x) : u16At(in + 2 * x);
            out[0] = red(pixel);
            out[1] = green(pixel);
            out[2] = blue(pixel);
        }
    });
}

// RLE8 and RLE4: runs, literal runs, end of line, delta and end of bitmap,
// each bounded by the image. Skipped pixels keep table entry 0.
void decodeRle(Reader& reader, const Header& h, const Palette& palette, QxImage& image) {
    const int32_t width = image.qxGetWidth();
    const int32_t height = image.qxGetHeight();
    const std::size_t rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    unsigned char* const data = image.qxGetData();
    for (int32_t y = 0; y < height; ++y) {
        unsigned char* out = data + static_cast<std::size_t>(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, palette.rgb.data(), 3);
    }
    const bool nibbles = h.compression == kRle4;
    ByteSource source(reader);
    int64_t x = 0;
    int64_t y = 0;  // stored row, from the bottom
    auto target = [&](int64_t count) {
        if (y >= height || x + count > width) QX_THROW_LOAD("RLE data runs past the image");
        unsigned char* out = data + static_cast<std::size_t>(height - 1 - y) * rowBytes + 3 * x;
        x += count;
        return out;
    };
    for (;;) {
        const unsigned char count = source.next();
        const unsigned char value = source.next();
        if (count > 0) {
            unsigned char* out = target(count);
            for (int i = 0; i < count; ++i, out += 3) {
                putIndex(palette, !nibbles ? value : (i & 1) == 0 ? value >> 4 : value & 0x0F, out);
            }
        } else if (value == 0) {
            x = 0;
            if (++y > height) QX_THROW_LOAD("RLE data runs past the image");
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            x += source.next();
            y += source.next();
            if (x > width || y > height) QX_THROW_LOAD("RLE delta moves past the image");
        } else {
            unsigned char* out = target(value);
            const int bytes = nibbles ? (value + 1) / 2 : value;
            unsigned char byte = 0;
            for (int i = 0; i < value; ++i, out += 3) {
                if (!nibbles) {
                    putIndex(palette, source.next(), out);
                } else {
                    if ((i & 1) == 0) byte = source.next();
                    putIndex(palette, (i & 1) == 0 ? byte >> 4 : byte & 0x0F, out);
                }
            }
            if ((bytes & 1) != 0) source.next();  // literal runs end on a 16-bit boundary
        }
    }
}

QxImage allocateFor(const Header& h) {
    try {
        return QxImage::qxCreateForOverwrite(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height),
                                             h.bits == 1 ? 1 : 24);
    } catch (const QxException& e) {
        if (e.qxGetCode() != 13) throw;
        QX_THROW(13, "<QxBMPImage::qxLoadImage()> Could not allocate enough memory for the uncompressed image");
    }
}

// The file stores pixels per metre; the image holds dots per inch. Zero
// (or a negative value) on either axis means the file gives none.
void setResolution(QxImage& image, const Header& h) {
    const bool known = h.xResolution > 0 && h.yResolution > 0;
    image.qxSetXResolution(known ? qxDotsPerInchFromPerMetre(static_cast<uint32_t>(h.xResolution)) : 0.0f);
    image.qxSetYResolution(known ? qxDotsPerInchFromPerMetre(static_cast<uint32_t>(h.yResolution)) : 0.0f);
    image.qxSetResolutionKnown(known);
}

QxImage decode(QxIOStream& stream, uint64_t available) {
    Reader reader(stream, available);
    const Header h = readHeader(reader);
    const uint32_t entries = checkLayout(h, reader.size());
    const Palette palette = entries > 0 ? readPalette(reader, h, entries) : Palette{};
    reader.skipTo(h.dataOffset);

    QxImage image = allocateFor(h);
    setResolution(image, h);
    image.qxSetMarker(h.bits == 1 ? 0 : 1);
    if (h.compression == kRle8 || h.compression == kRle4) {
        decodeRle(reader, h, palette, image);
    } else if (h.bits == 1) {
        decodeBinary(reader, h, palette, image);
    } else if (h.bits <= 8) {
        decodeIndexed(reader, h, palette, image);
    } else if (h.bits == 24 || (h.bits == 32 && h.compression == kRgb)) {
        decodeBgr(reader, h, image);
    } else {
        decodeMasked(reader, h, image);
    }
    return image;
}

// ---------------------------------------------------------------------------
// Writing

void checkSavable(const QxImage& image) {
    if (image.qxGetData() == nullptr) {
        QX_THROW(5, "Image Data is NULL!");
    }
    const int32_t depth = image.qxGetDepth();
    if (depth != 1 && depth != 8 && depth != 24) {
        QX_THROW(11, "<QxBMPImage::qxSaveImage()> Only 1, 8 and 24 bit images can be saved");
    }
}

// Pixels per metre of one axis, or 0 (none) when the image has no
// resolution in dots per inch.
uint32_t resolutionField(const QxImage& image, float dotsPerInch) {
    return qxHasAbsoluteResolution(image) ? qxPerMetreFromDotsPerInch(dotsPerInch) : 0;
}

void writeOrThrow(QxIOStream& stream, const unsigned char* bytes, std::size_t count) {
    if (count > 0 && stream.qxWrite(bytes, static_cast<int32_t>(count)) <= 0) {
        QX_THROW(4, "<QxBMPImage::qxSaveImage()> Could not write the image data");
    }
}

void encode(QxIOStream& stream, const QxImage& image) {
    const int32_t depth = image.qxGetDepth();
    const int32_t width = image.qxGetWidth();
    const int32_t height = image.qxGetHeight();
    const std::size_t rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    const uint32_t entries = depth == 1 ? 2 : depth == 8 ? 256 : 0;
    const uint64_t dataSize = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    const uint64_t offset = kFileHeaderBytes + kInfoHeaderBytes + 4ULL * entries;
    if (offset + dataSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        QX_THROW(11, "<QxBMPImage::qxSaveImage()> Image too large for a bitmap file");
    }

    std::vector<unsigned char> head(offset, 0);
    unsigned char* p = head.data();
    putU16(p, kMagic);
    putU32(p + 2, static_cast<uint32_t>(offset + dataSize));
    putU32(p + 10, static_cast<uint32_t>(offset));
    putU32(p + 14, kInfoHeaderBytes);
    putU32(p + 18, static_cast<uint32_t>(width));
    putU32(p + 22, static_cast<uint32_t>(height));
    putU16(p + 26, 1);
    putU16(p + 28, static_cast<uint32_t>(depth));
    putU32(p + 34, static_cast<uint32_t>(dataSize));
    putU32(p + 38, resolutionField(image, image.qxGetXResolution()));
    putU32(p + 42, resolutionField(image, image.qxGetYResolution()));
    putU32(p + 46, entries);
    for (uint32_t k = 0; k < entries; ++k) {
        const unsigned char level = depth == 1 ? static_cast<unsigned char>(255 * k) : static_cast<unsigned char>(k);
        std::memset(p + kFileHeaderBytes + kInfoHeaderBytes + 4 * k, level, 4);
    }
    writeOrThrow(stream, head.data(), head.size());

    // Blocks of 2 MB: each write call costs the file system more than its
    // bytes, and twice the read side's block still stays in the cache.
    const std::size_t perBlock =
        std::min<std::size_t>(std::max<std::size_t>(1, kWriteBlockBytes / stride), static_cast<std::size_t>(height));
    std::vector<unsigned char> block(perBlock * stride, 0);  // padding stays zero
    const unsigned char* data = image.qxGetData();
    // A block is image rows first .. end - 1 stored the last one first; they
    // are read top down, as walking memory forwards is what the prefetcher
    // follows best (row by row upwards costs the conversion twice as much).
    for (std::size_t end = static_cast<std::size_t>(height); end > 0;) {
        const std::size_t rows = std::min(perBlock, end);
        const std::size_t first = end - rows;
        for (std::size_t i = 0; i < rows; ++i) {
            const unsigned char* in = data + (first + i) * rowBytes;
            unsigned char* out = block.data() + (rows - 1 - i) * stride;
            if (depth == 24) {
                swapRedBlue(in, out, width, 3);
            } else {
                std::memcpy(out, in, rowBytes);
            }
        }
        writeOrThrow(stream, block.data(), rows * stride);
        end = first;
    }
}

// The size of the file at `path`, or kUnknownSize when it cannot be told.
uint64_t fileSizeOf(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return kUnknownSize;
    return static_cast<uint64_t>(st.st_size);
}
}  // namespace

// ---------------------------------------------------------------------------
// QxBMPImage

QxBMPImage::QxBMPImage() : QxBaseImage("BMP", "bmp", 5) {}

QxBMPImage* QxBMPImage::qxGetInstance() {
    static QxBMPImage instance;
    return &instance;
}

bool QxBMPImage::qxSupportImageFile(const char* path) const {
    QxFilePtr file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        QxLogger& log = logger();
        log.qxPrint("Can't open ", 3);
        log.qxPrint(path != nullptr ? path : "(null)", 3);
        log.qxPrint("\n", 3);
        QX_THROW(2, "<QxBMPImage::qxSupportImageFile()> Can not open file!");
    }
    unsigned char magic[2];
    return std::fread(magic, 1, 2, file.get()) == 2 && qxSupportImageFile(magic, 2);
}

bool QxBMPImage::qxSupportImageFile(const unsigned char* buffer, int32_t count) const {
    return buffer != nullptr && count >= 2 && buffer[0] == 'B' && buffer[1] == 'M';
}

void QxBMPImage::qxSaveImage(const char* path, const QxImage& image) const {
    checkSavable(image);
    QxFileBasedIO stream(path, "wb");
    encode(stream, image);
    if (!stream.qxClose()) {
        QX_THROW(4, "<QxBMPImage::qxSaveImage()> Could not write the image data");
    }
}

unsigned char* QxBMPImage::qxSaveImageToMem(int32_t& count, const QxImage& image) const {
    checkSavable(image);
    QxMemoryBasedIO stream(nullptr, 0, "w");
    if (stream.qxGetSize() < 0) {
        QX_THROW(2, "<QxBMPImage::qxSaveImageToMem()> No in-memory file is free");
    }
    try {
        encode(stream, image);
    } catch (...) {
        std::free(stream.qxGetBuffer());  // the block is ours until it is handed over
        throw;
    }
    count = stream.qxGetSize();
    return stream.qxGetBuffer();
}

QxImage QxBMPImage::qxLoadImage(const unsigned char* buffer, int32_t count) const {
    QxMemoryBasedIO stream(buffer, count, "rb");
    return decode(stream, buffer != nullptr && count > 0 ? static_cast<uint64_t>(count) : 0);
}

QxImage QxBMPImage::qxLoadImage(const char* path) const {
    QxFileBasedIO stream(path, "rb");
    return decode(stream, fileSizeOf(path));
}

void QxBMPImage::qxLoadImage(const char* path, QxImage& image) const { image = qxLoadImage(path); }

int32_t QxBMPImage::qxGetTotalPages(const char* /*path*/) const { return 1; }

int32_t QxBMPImage::qxGetTotalPages(const unsigned char* /*buffer*/, int32_t /*count*/) const { return 1; }

QxImage QxBMPImage::qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const {
    qxRequireSinglePage("QxBMPImage", page, qxGetTotalPages(buffer, count), kQxModule);
    return qxLoadImage(buffer, count);
}

QxImage QxBMPImage::qxLoadImageAtPage(const char* path, int32_t page) const {
    qxRequireSinglePage("QxBMPImage", page, qxGetTotalPages(path), kQxModule);
    return qxLoadImage(path);
}
