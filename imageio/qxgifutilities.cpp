// GIF87a/GIF89a reader with its own LZW decoder and recovery of frames whose
// data break off. See qxgifutilities.h for the contracts.
//
// The functions keep the C shape (results 1/0, diagnostics on standard
// error, malloc'd records) because the handler and other callers rely on
// it; inside, every allocation is owned by a smart pointer so that each of
// the many early returns releases what exists.
#include "imageio/qxgifutilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/qxexception.h"
#include "image/qximage.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

constexpr int kMaxCodeWidth = 12;
// Root strings, every entry a table generation can add at its longest, and
// the decoder's room check for twice the newest entry.
constexpr int64_t kLzwGenerationBytes =
    256 + static_cast<int64_t>(kLzwTableSize) * (kLzwTableSize + 1) / 2 + 4 * kLzwTableSize;
constexpr int kMinFileSize = 12;
constexpr int kHeaderSize = 13;
// A recovery pass counts when decoding from a found clear code runs at
// least this many bytes; shorter runs are taken for false clear codes.
constexpr int kRecoveryRunBytes = 100;

void report(const char* first, const char* second = "") {
    std::fputs(first, stderr);
    std::fputs(second, stderr);
}

int readLe16(const unsigned char* p) { return p[0] | (p[1] << 8); }

unsigned char* planeOf(const gif_image* image, int plane) {
    return image->pixels + static_cast<std::size_t>(plane) * image->width * image->height;
}

int64_t pixelCount(const gif_image* image) { return static_cast<int64_t>(image->width) * image->height; }

// A sample buffer of `bytes` bytes set to `fill`, or null. Page-sized
// buffers take the pixel allocator's huge-page path (its memory is released
// with free like any other): on a fresh 26 MB canvas, first-touch page
// faults would otherwise cost more than the decoding.
unsigned char* allocSamples(std::size_t bytes, unsigned char fill) {
    unsigned char* samples = nullptr;
    try {
        samples = qxAllocPixels(bytes);
    } catch (const QxException&) {
        return nullptr;
    }
    std::memset(samples, fill, bytes > 0 ? bytes : 1);
    return samples;
}
}  // namespace

// ---------------------------------------------------------------------------
// Records

void image_destroy(gif_image* image) {
    if (image == nullptr) return;
    std::free(image->pixels);
    std::free(image);
}

namespace {
// image_create with the samples set to `fill`.
int createFilled(gif_image** out, int width, int height, int channels, int type, unsigned char fill) {
    if (channels != 1 && channels != 3) {
        report("ERROR in image_create(): Incorrect image type\n");
        return 0;
    }
    gif_image_ptr image(static_cast<gif_image*>(std::calloc(1, sizeof(gif_image))));
    if (image == nullptr) return 0;
    image->sampleType = type;
    image->width = width;
    image->height = height;
    image->channels = channels;
    image->constantOne = 1;
    image->bitsPerSample = 8;
    image->colourModel = channels == 3 ? 2 : 1;
    image->xResolution = 200;
    image->yResolution = 200;
    if (type != 0) {
        std::fprintf(stderr, "ERROR in image_create(): Not yet set up to handle type: %d\n", type);
        *out = image.release();
        return 1;
    }
    if (width < 0 || height < 0) return -1;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * channels;
    if (bytes > SIZE_MAX) return -1;
    image->pixels = allocSamples(static_cast<std::size_t>(bytes), fill);
    if (image->pixels == nullptr) return -1;
    *out = image.release();
    return 1;
}
}  // namespace

int image_create(gif_image** out, int width, int height, int channels, int type) {
    return createFilled(out, width, height, channels, type, 0);
}

int image_copy(const gif_image* source, gif_image** destination) {
    if (source == nullptr || destination == nullptr || (source->sampleType != 0 && source->sampleType != 3) ||
        (source->channels != 1 && source->channels != 3) || source->width < 0 || source->height < 0) {
        report("ERROR in image_copy(): Unsupported image type\n");
        return 0;
    }
    gif_image_ptr created;
    if (*destination == nullptr) {
        created.reset(static_cast<gif_image*>(std::malloc(sizeof(gif_image))));
        if (created == nullptr) return 0;
        *created = *source;
        created->pixels = nullptr;
    }
    gif_image* target = created != nullptr ? created.get() : *destination;
    const std::size_t element = source->sampleType == 3 ? 4 : 1;
    const std::size_t bytes = static_cast<std::size_t>(pixelCount(source)) * source->channels * element;
    if (target->pixels == nullptr) {
        target->pixels = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(bytes, 1)));
        if (target->pixels == nullptr) return 0;
    }
    if (bytes > 0) std::memcpy(target->pixels, source->pixels, bytes);
    if (created != nullptr) *destination = created.release();
    return 1;
}

int image_paste(const gif_image* source, gif_image** destination, int x, int y) {
    const gif_image* target = destination != nullptr ? *destination : nullptr;
    if (source == nullptr || target == nullptr) {
        report("ERROR in image_paste(): NULL input image\n");
        return 0;
    }
    // The source must have a plane for every destination plane.
    if (source->sampleType != 0 || target->sampleType != 0 || (target->channels != 1 && target->channels != 3) ||
        source->channels < target->channels) {
        report("ERROR in image_paste(): Image type currently not supported\n");
        return 0;
    }
    if (x < 0 || y < 0 || static_cast<int64_t>(target->width) < static_cast<int64_t>(source->width) + x ||
        static_cast<int64_t>(target->height) < static_cast<int64_t>(source->height) + y) {
        report("ERROR in image_paste(): Overlay image exceeded bounds on output image size\n");
        return 0;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(source->width);
    for (int plane = 0; plane < target->channels; ++plane) {
        const unsigned char* from = planeOf(source, plane);
        unsigned char* to = planeOf(target, plane) + static_cast<std::size_t>(y) * target->width + x;
        if (rowBytes == static_cast<std::size_t>(target->width)) {
            // Full-width rows are contiguous on both sides.
            std::memcpy(to, from, rowBytes * source->height);
            continue;
        }
        for (int r = 0; r < source->height; ++r) {
            std::memcpy(to + static_cast<std::size_t>(r) * target->width, from + r * rowBytes, rowBytes);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Sub-blocks and recovery helpers

int buffer_parse_gif_block_new(const unsigned char* source, int start, int end, unsigned char* destination,
                               int* length, int* common) {
    int sizes[4];
    int blocks = 0;
    int copied = 0;
    int position = start;
    while (position < end) {
        const int k = source[position++];
        if (k == 0) break;
        if (blocks < 4) sizes[blocks] = k;
        ++blocks;
        const int take = std::min(k, end - position);
        std::memcpy(destination + copied, source + position, static_cast<std::size_t>(take));
        copied += take;
        position += take;
    }
    *length = copied;
    if (blocks >= 4 && sizes[0] == sizes[1] && sizes[1] == sizes[2] && sizes[2] == sizes[3]) *common = sizes[0];
    return position;
}

int buffer_skip_blocks(const unsigned char* raw, int position, int end, int target) {
    int64_t at = position;
    int64_t sum = 0;
    while (at < end) {
        const int k = raw[at];
        at += k + 1;
        if (at >= end) break;
        sum += k;
        if (sum >= target) break;
    }
    return static_cast<int>(std::min<int64_t>(at, end));
}

int buffer_find_block_run(const unsigned char* raw, int position, int end, int b) {
    const int64_t span = 4 * static_cast<int64_t>(b) + 4;
    for (int64_t p = position; p + span < end; ++p) {
        if (raw[p] != b) continue;
        bool run = true;
        for (int j = 1; j <= 3 && run; ++j) run = raw[p + j * (b + 1)] == b;
        if (run) return static_cast<int>(p);
    }
    return end;
}

int buffer_find_clear_code(const unsigned char* data, int length, int w, int* byte, int* bit) {
    const uint32_t wanted = 1u << (w - 1);
    const int64_t totalBits = static_cast<int64_t>(length) * 8;
    for (int64_t at = static_cast<int64_t>(*byte) * 8 + *bit; at >= 0 && at + 12 <= totalBits; ++at) {
        const int64_t first = at >> 3;
        uint32_t window = data[first];
        if (first + 1 < length) window |= static_cast<uint32_t>(data[first + 1]) << 8;
        if (first + 2 < length) window |= static_cast<uint32_t>(data[first + 2]) << 16;
        if (((window >> (at & 7)) & 0xFFFu) == wanted) {
            const int64_t after = at + 12;
            *byte = static_cast<int>(after >> 3);
            *bit = static_cast<int>(after & 7);
            return 1;
        }
    }
    *byte = length;
    *bit = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// LZW

int buffer_read_code(uint32_t* accumulator, int* bitCount, int width, const unsigned char* bytes, int* position,
                     int end) {
    while (*bitCount < width) {
        if (*position >= end) return -1;
        *accumulator |= static_cast<uint32_t>(bytes[(*position)++]) << *bitCount;
        *bitCount += 8;
    }
    const int code = static_cast<int>(*accumulator & ((1u << width) - 1));
    *accumulator >>= width;
    *bitCount -= width;
    return code;
}

int lzw_table_init(lzw_entry* table, int clear, unsigned char* store, int* used) {
    const int roots = std::min(clear, 256);
    for (int i = 0; i < roots; ++i) {
        store[i] = static_cast<unsigned char>(i);
        table[i] = lzw_entry{1, store + i};
    }
    for (int i = roots; i < kLzwTableSize; ++i) table[i] = lzw_entry{0, nullptr};
    *used = roots;
    return 1;
}

namespace {
// The decoder's working state; the string store and table are owned here.
struct LzwDecoder {
    const unsigned char* data;
    int end;
    int position;
    uint32_t accumulator = 0;
    int bitCount = 0;

    int initialWidth;
    int clear;
    int endCode;
    int next;
    int width;
    int previous = -1;

    std::vector<lzw_entry> table;
    MallocPtr<unsigned char> store;
    int64_t storeSize;
    int used = 0;

    // Output.
    unsigned char* planes[3];
    const unsigned char* palette[3];
    int colours;
    int64_t total;
    int64_t pixel;
};

void resetTable(LzwDecoder& d) {
    d.next = d.clear + 2;
    d.width = d.initialWidth;
    d.previous = -1;
    // Entries at or above `next` are never read before they are written,
    // and root entries never change, so only the counters go back.
    d.used = std::min(d.clear, 256);
}

// Writes one string through the palette; false on an index outside it.
// Everything the loop reads is held in locals: its byte stores may alias
// any field of the decoder as far as the compiler knows.
bool emit(LzwDecoder& d, const unsigned char* string, int length) {
    unsigned char* const p0 = d.planes[0] + d.pixel;
    unsigned char* const p1 = d.planes[1] + d.pixel;
    unsigned char* const p2 = d.planes[2] + d.pixel;
    const unsigned char* const c0 = d.palette[0];
    const unsigned char* const c1 = d.palette[1];
    const unsigned char* const c2 = d.palette[2];
    const int colours = d.colours;
    for (int k = 0; k < length; ++k) {
        const int b = string[k];
        if (b >= colours) {
            report("ERROR in buffer_LZW_decode_new(): Attempt made to access uninitialized value\n");
            return false;
        }
        p0[k] = c0[b];
        p1[k] = c1[b];
        p2[k] = c2[b];
    }
    d.pixel += length;
    return true;
}

// Adds entry `next` = the string of `base` followed by `last`, when there is
// room in the store for `room` bytes; grows the code width as the table
// fills. False when the store is full.
bool addEntry(LzwDecoder& d, const lzw_entry& base, unsigned char last, int64_t room) {
    const int length = base.length + 1;
    if (d.used + room > d.storeSize) return false;
    unsigned char* string = d.store.get() + d.used;
    std::memcpy(string, base.string, static_cast<std::size_t>(base.length));
    string[base.length] = last;
    d.table[d.next] = lzw_entry{length, string};
    d.used += length;
    ++d.next;
    if (d.next == (1 << d.width) && d.width < kMaxCodeWidth) ++d.width;
    return true;
}

enum class Step { kContinue, kFinish, kFail };

Step invalidCode() {
    report("WARNING in buffer_LZW_decode_new(): Invalid code encountered\n");
    return Step::kFail;
}

// A string that runs past the frame's last pixel fills the frame and ends
// it: what follows is surplus data, which readers ignore.
// `string` holds at least the pixels left.
Step emitLast(LzwDecoder& d, const unsigned char* string) {
    return emit(d, string, static_cast<int>(d.total - d.pixel)) ? Step::kFinish : Step::kFail;
}

Step decodeKnownCode(LzwDecoder& d, int code) {
    const lzw_entry entry = d.table[code];
    // Codes between 256 and the clear code of a wide minimum size name no
    // string; they are as invalid as codes past the table.
    if (entry.length == 0) return invalidCode();
    if (d.pixel + entry.length > d.total) return emitLast(d, entry.string);
    if (!emit(d, entry.string, entry.length)) return Step::kFail;
    if (d.previous >= 0 && d.next <= kLzwTableSize - 1) {
        if (!addEntry(d, d.table[d.previous], entry.string[0], entry.length)) return Step::kFail;
    }
    d.previous = code;
    return Step::kContinue;
}

Step decodeNextCode(LzwDecoder& d, int code) {
    if (d.previous < 0) {
        report("WARNING in buffer_LZW_decode_new(): This is a precarious location\n");
        return Step::kFail;
    }
    const lzw_entry base = d.table[d.previous];
    const unsigned char first = base.string[0];
    if (d.pixel + base.length + 1 > d.total) {
        // Only the previous string's head fits: its last byte would be
        // `first` again, one past the frame.
        return emitLast(d, base.string);
    }
    if (!emit(d, base.string, base.length) || !emit(d, &first, 1)) return Step::kFail;
    if (d.next < kLzwTableSize) {
        if (!addEntry(d, base, first, 2 * (static_cast<int64_t>(base.length) + 1))) return Step::kFail;
    }
    d.previous = code;
    return Step::kContinue;
}
}  // namespace

int buffer_LZW_decode_new(const unsigned char* data, int startByte, int startBit, int endByte, int w,
                          gif_image* frame, int* pixel, int* eoi, int* position) {
    *eoi = 0;
    const gif_image* palette = frame->palette;
    if (palette == nullptr) {
        report("ERROR in buffer_LZW_decode_new(): No color palette defined.  ",
               "THIS IS A CODING BUG - SHOULD NEVER HAPPEN\n");
        return 0;
    }
    if (palette->width > 256) {
        std::fprintf(stderr, "ERROR in buffer_LZW_decode_new(): Palette too large; numcolors = %d.  ", palette->width);
        report("THIS IS A CODING BUG - SHOULD NEVER HAPPEN\n");
        return 0;
    }
    if (w < 1 || w > kMaxCodeWidth) return 0;

    LzwDecoder d;
    d.data = data;
    d.end = endByte;
    d.position = startByte;
    d.initialWidth = w;
    d.clear = 1 << (w - 1);
    d.endCode = d.clear + 1;
    d.total = pixelCount(frame);
    d.pixel = std::max(0, *pixel);
    for (int plane = 0; plane < 3; ++plane) {
        d.planes[plane] = frame->pixels + plane * d.total;
        d.palette[plane] = palette->pixels + plane * static_cast<int64_t>(palette->width);
    }
    d.colours = std::max(0, palette->width);
    // The table restarts its store with every clear code, and entry c holds
    // at most c - clear + 1 bytes, so no generation of the table needs more
    // than kLzwGenerationBytes: a larger store would only be address space
    // (allocated again for every candidate recovery tries).
    d.storeSize = std::min(std::max<int64_t>(2 * d.total + 2 * static_cast<int64_t>(d.clear), 1000),
                           kLzwGenerationBytes);
    try {
        d.table.resize(kLzwTableSize);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    d.store.reset(static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(d.storeSize))));
    if (d.store == nullptr) return 0;
    lzw_table_init(d.table.data(), d.clear, d.store.get(), &d.used);
    resetTable(d);

    if (startBit != 0 && buffer_read_code(&d.accumulator, &d.bitCount, startBit, data, &d.position, d.end) < 0) {
        d.position = std::max(d.position, d.end);
    }
    int lastCode = -1;
    Step step = Step::kContinue;
    while (step == Step::kContinue) {
        // Whole codes still held in the accumulator are decoded after the
        // last byte has been loaded: with small code sizes several codes
        // share the final byte.
        const int code = buffer_read_code(&d.accumulator, &d.bitCount, d.width, data, &d.position, d.end);
        if (code < 0) break;
        lastCode = code;
        if (code == d.endCode || d.pixel >= d.total) break;
        if (code == d.clear) {
            resetTable(d);
        } else if (code < d.next) {
            step = decodeKnownCode(d, code);
        } else if (code == d.next) {
            step = decodeNextCode(d, code);
        } else {
            step = invalidCode();
        }
    }
    *pixel = static_cast<int>(d.pixel);
    *position = d.position;
    if (step == Step::kFail) return 0;
    *eoi = lastCode == d.endCode ? 1 : 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Frame reordering

int image_GIF_deinterlace(gif_image* image) {
    const int width = image->width;
    const int height = image->height;
    const std::size_t planeBytes = static_cast<std::size_t>(pixelCount(image));
    MallocPtr<unsigned char> scratch(static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(planeBytes, 1))));
    if (scratch == nullptr) return 0;
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int plane = 0; plane < image->channels; ++plane) {
        unsigned char* pixels = planeOf(image, plane);
        int decoded = 0;
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = kStart[pass]; row < height; row += kStep[pass], ++decoded) {
                std::memcpy(scratch.get() + static_cast<std::size_t>(row) * width,
                            pixels + static_cast<std::size_t>(decoded) * width, static_cast<std::size_t>(width));
            }
        }
        std::memcpy(pixels, scratch.get(), planeBytes);
    }
    return 1;
}

namespace {
int realignOutOfBounds() {
    report("ERROR in image_GIF_realign(): Attempt to access out of bounds value in before[] or after[]\n");
    return 0;
}
}  // namespace

namespace {
// Shifts a pass tries and row columns each try compares. A shift at or past
// the pixels the pass decoded would copy nothing, so those are not tried;
// and the comparisons of a pass are held to kRealignWork per decoded pixel
// (the columns are then spread evenly over the row). The whole realignment
// thus costs a few times the frame's pixels, where trying every shift over
// every column cost width x width per pass: a 3-row frame of width 65535
// with a break every few hundred pixels took minutes. Breaks followed by
// at least width / kRealignWork rows are searched in full.
constexpr int64_t kRealignWork = 4;

struct RealignSearch {
    int64_t shifts;
    int64_t columns;
};

RealignSearch realignSearchFor(int64_t width, int64_t decoded) {
    const int64_t shifts = std::clamp<int64_t>(decoded, 1, width);
    const int64_t columns = std::clamp<int64_t>(kRealignWork * std::max<int64_t>(decoded, 1) / shifts, 1, width);
    return {shifts, columns};
}
}  // namespace

int image_GIF_realign(gif_image* image, const int* list, int passes) {
    const int64_t W = image->width;
    const int64_t N = pixelCount(image);
    const int P = image->channels;
    if (W <= 0 || list[0] < 0 || list[0] > N) return realignOutOfBounds();
    std::vector<float> weight(static_cast<std::size_t>(W));
    for (int64_t x = 0; x < W; ++x) {
        weight[x] = x < W / 2 ? 1.0f - static_cast<float>(x) / static_cast<float>(W)
                              : static_cast<float>(x) / static_cast<float>(W);
    }
    gif_image* copyRecord = nullptr;
    if (image_copy(image, &copyRecord) == 0) return 0;
    const gif_image_ptr copy(copyRecord);
    const unsigned char* before = copy->pixels;
    unsigned char* after = image->pixels;
    for (int plane = 0; plane < P; ++plane) std::memset(after + plane * N + list[0], 0, static_cast<std::size_t>(N - list[0]));

    int64_t outRow = list[0] / W;
    std::vector<int64_t> columns;
    for (int q = 0; q < passes; ++q) {
        const int64_t start = list[q];
        if (start + W > N) continue;
        const int64_t refRow = std::max<int64_t>(0, outRow - 3);
        if (start < 0 || (refRow + 1) * W > N) return realignOutOfBounds();
        const RealignSearch search = realignSearchFor(W, static_cast<int64_t>(list[q + 1]) - start);
        if (start + search.shifts - 1 + W > N) return realignOutOfBounds();
        columns.resize(static_cast<std::size_t>(search.columns));
        for (int64_t i = 0; i < search.columns; ++i) columns[i] = i * W / search.columns;
        float best = static_cast<float>(W) * 255.0f * 255.0f * 255.0f * static_cast<float>(P);
        int64_t bestShift = 0;
        for (int64_t s = 0; s < search.shifts; ++s) {
            float score = 0.0f;
            // Every term is >= 0, so a partial score at or above the best
            // can no longer win (ties keep the first shift).
            for (int plane = 0; plane < P && score < best; ++plane) {
                const unsigned char* moved = before + plane * N + start + s;
                const unsigned char* reference = after + plane * N + refRow * W;
                for (const int64_t x : columns) {
                    const float d = static_cast<float>(moved[x] - reference[x]);
                    const float cube = d * d * d;
                    score += std::fabs(weight[x] * cube);
                }
            }
            if (score < best) {
                best = score;
                bestShift = s;
            }
        }
        const int64_t length = static_cast<int64_t>(list[q + 1]) - start - bestShift;
        if (length > 0 && (outRow * W + length > N || start + bestShift + length > N)) return realignOutOfBounds();
        for (int plane = 0; plane < P && length > 0; ++plane) {
            std::memcpy(after + plane * N + outRow * W, before + plane * N + start + bestShift,
                        static_cast<std::size_t>(length));
        }
        outRow += length / W;
        if (outRow < 0) return realignOutOfBounds();
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The file reader

namespace {
// Everything one read owns; released together whichever way the read ends.
struct GifReader {
    MallocPtr<unsigned char> file;
    int size = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    bool hasGlobalTable = false;
    gif_image_ptr globalPalette;
    gif_image_ptr localPalette;
    gif_image_ptr canvas;
    gif_image_ptr frame;
    MallocPtr<unsigned char> compressed;   // one frame's gathered data
    std::vector<unsigned char> scratch;    // extension data, read and ignored
    std::vector<int> errorLocations;       // one frame's breaks, grown as passes count
    int64_t errorCapacity = 0;
    int commonBlockSize = 255;
    int transparentIndex = -1;             // kept, never applied

    const unsigned char* data() const { return file.get(); }
};

bool checkHeader(const unsigned char* data, int size) {
    if (data == nullptr || size < kMinFileSize) {
        std::fprintf(stderr, "ERROR in image_read_gif(): Minimum size of GIF file ");
        std::fprintf(stderr, "header is at least 12 bytes (> %d read)\n", size);
        return false;
    }
    if (std::memcmp(data, "GIF", 3) != 0) {
        report("ERROR in image_read_gif(): May not be a GIF FILE,  SHOULD BE GIF\n");
        return false;
    }
    if (std::memcmp(data + 3, "87a", 3) != 0 && std::memcmp(data + 3, "89a", 3) != 0) {
        report("ERROR in image_read_gif(): May not be a GIF FILE invalid ",
               "version number,  SHOULD BE 87a or 89a\n");
        return false;
    }
    return true;
}

gif_image_ptr createRecord(int width, int height, unsigned char fill) {
    gif_image* record = nullptr;
    if (createFilled(&record, width, height, 3, 0, fill) != 1) return gif_image_ptr();
    return gif_image_ptr(record);
}

bool createRecords(GifReader& r) {
    r.globalPalette = createRecord(256, 1, 0);
    r.localPalette = createRecord(256, 1, 0);
    r.canvas = createRecord(r.screenWidth, r.screenHeight, 255);
    r.frame = createRecord(r.screenWidth, r.screenHeight, 0);
    if (!r.globalPalette || !r.localPalette || !r.canvas || !r.frame) return false;
    r.canvas->palette = r.globalPalette.get();
    r.frame->palette = r.localPalette.get();
    return true;
}

// Reads `count` red, green, blue triplets into the planes of `palette`.
void readColourTable(const unsigned char* triplets, int count, gif_image* palette) {
    palette->width = count;
    for (int i = 0; i < count; ++i) {
        for (int plane = 0; plane < 3; ++plane) palette->pixels[plane * count + i] = triplets[3 * i + plane];
    }
}

bool readGlobalTable(GifReader& r) {
    const int packed = r.data()[10];
    r.hasGlobalTable = (packed & 0x80) != 0;
    if (!r.hasGlobalTable) return true;
    const int entries = 2 << (packed & 7);
    if (r.size < 3 * entries + kHeaderSize) {
        report("ERROR in image_read_gif(): File not large enough to ",
               "support global color table - SEVERELY TRUNCATED FILE\n");
        return false;
    }
    readColourTable(r.data() + kHeaderSize, entries, r.globalPalette.get());
    return true;
}

// Reads the sub-blocks at `position` into the scratch buffer and forgets them.
int skipIgnoredData(GifReader& r, int position) {
    if (r.scratch.empty()) r.scratch.resize(static_cast<std::size_t>(r.size));
    int length = 0;
    int common = 0;
    return buffer_parse_gif_block_new(r.data(), position, r.size, r.scratch.data(), &length, &common);
}

// One extension block; `position` is after the introducer 0x21. Whatever
// the label, the data are a sub-block chain and are skipped as one: read as
// block introducers, a ';' in a plain-text extension would end the file.
bool readExtension(GifReader& r, int& position) {
    const int label = position < r.size ? r.data()[position++] : 0;
    const int left = r.size - position;
    switch (label) {
        case 0xFF:  // application: size byte, identifier, authentication code
            if (left < 12) {
                report("ERROR in image_read_gif(): Not enough data for ",
                       "complete Application extension header\n");
                return false;
            }
            position = skipIgnoredData(r, position + 12);
            return true;
        case 0xF9:  // graphic control: one 4-byte sub-block
            if (left >= 6 && r.data()[position] == 4) r.transparentIndex = r.data()[position + 4];
            position = skipIgnoredData(r, position);
            return true;
        default:  // comment, plain text, labels this reader does not know
            position = skipIgnoredData(r, position);
            return true;
    }
}

// The position after a frame that is not decoded: past its descriptor,
// local colour table, code size byte and sub-blocks, so that none of its
// bytes is taken for a block introducer.
int skipFrame(const GifReader& r, int position) {
    const int packed = r.data()[position + 8];
    int64_t at = static_cast<int64_t>(position) + 9;
    if ((packed & 0x80) != 0) at += 3 * (2 << (packed & 7));
    at += 1;  // LZW minimum code size
    while (at < r.size) {
        const int k = r.data()[at++];
        if (k == 0) break;
        at += k;
    }
    return static_cast<int>(std::min<int64_t>(at, r.size));
}

// Chooses the frame's palette: its local table, else the global one, else
// a grey ramp of the local table's size.
bool selectFramePalette(GifReader& r, int packed, int& position) {
    const int entries = 2 << (packed & 7);
    gif_image* local = r.localPalette.get();
    if ((packed & 0x80) != 0) {
        if (r.size - position < 3 * entries) {
            report("ERROR in image_read_gif(): File not large enough to support ",
                   "local color table; possibly TRUNCATED FILE\n");
            return false;
        }
        readColourTable(r.data() + position, entries, local);
        position += 3 * entries;
    } else if (r.hasGlobalTable) {
        const gif_image* global = r.globalPalette.get();
        local->width = global->width;
        std::memcpy(local->pixels, global->pixels, static_cast<std::size_t>(3 * global->width));
    } else {
        local->width = entries;
        for (int i = 0; i < entries; ++i) {
            const auto grey = static_cast<unsigned char>(i * 255 / entries);
            for (int plane = 0; plane < 3; ++plane) local->pixels[plane * entries + i] = grey;
        }
    }
    return true;
}

bool reportDecodeProblem() {
    report("ERROR in image_read_gif(): Problem with buffer_LZW_decode_new()\n");
    return false;
}

// The list is as long as the passes that counted, never the screen-sized
// array its capacity allows: a pass needs 100 bytes of data, so a small
// file declaring a huge screen reserves next to nothing.
bool startErrorList(GifReader& r, int firstBreak) {
    r.errorCapacity = std::max<int64_t>(static_cast<int64_t>(r.screenWidth) * r.screenHeight / 2, 100);
    try {
        r.errorLocations.assign(1, firstBreak);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Where the first decoding of a frame stopped and what recovery did.
struct FrameDecode {
    const unsigned char* data;  // gathered sub-block data
    int length;
    int width;                  // initial code width
    int pixel;                  // next pixel to decode
    int position;               // byte at which decoding stopped
    int passes = 0;             // recovery passes that counted
    int searchByte = 0;         // where the next search for a clear code starts
    int searchBit = 0;
};

// One search of the gathered data for a clear code from which decoding
// runs on; decodes from each candidate, starting again at `restart`.
// False on a decoding error. Sets `counted` when a run got far enough.
// The search goes on from where the previous pass left the data: starting
// over at byte 0 would find the same clear code again and decode the same
// run once more, pass after pass, until the frame is full.
bool searchAndDecode(GifReader& r, FrameDecode& f, int restart, bool& counted, int& eoi) {
    counted = false;
    for (;;) {
        buffer_find_clear_code(f.data, f.length, f.width, &f.searchByte, &f.searchBit);
        const int start = f.searchByte;
        f.pixel = restart;
        if (buffer_LZW_decode_new(f.data, f.searchByte, f.searchBit, f.length, f.width, r.frame.get(), &f.pixel,
                                  &eoi, &f.position) == 0) {
            return reportDecodeProblem();
        }
        if (f.position == start) ++f.searchByte;
        if (f.position - start >= kRecoveryRunBytes) {
            counted = true;
            f.searchByte = f.position;
            f.searchBit = 0;
            return true;
        }
        if (f.position >= f.length) {
            f.searchByte = f.length;
            f.searchBit = 0;
            return true;
        }
    }
}

// Recovers a frame whose first decoding stopped before the frame was full.
// `raw` is the raw position of the frame's first sub-block; on return it is
// where parsing goes on.
bool recoverFrame(GifReader& r, FrameDecode& f, int& raw) {
    if (!startErrorList(r, f.pixel)) return false;
    std::vector<int>& list = r.errorLocations;
    f.searchByte = f.position;
    f.searchBit = 0;
    const int64_t total = pixelCount(r.frame.get());
    bool listFull = false;
    for (;;) {
        const int passStart = raw;
        const int pixelAtStart = f.pixel;
        raw = buffer_skip_blocks(r.data(), raw, r.size, f.position);
        raw = buffer_find_block_run(r.data(), raw, r.size, r.commonBlockSize);
        if (raw == passStart) ++raw;

        bool counted = false;
        int eoi = 0;
        if (!searchAndDecode(r, f, f.pixel, counted, eoi)) return false;
        if (counted) {
            if (f.passes + 1 < r.errorCapacity) {
                list.push_back(f.pixel);
                ++f.passes;
            } else if (!listFull) {
                report("In image_read_gif(): MORE MEMORY SHOULD BE ", "ADDED FOR POSSBIlE ERROR LOCATIONS\n");
                listFull = true;
            }
        }
        const bool endCodeAtEnd = eoi != 0 && f.position == f.length;
        // A pass that added no pixel found nothing more in the data.
        if (raw >= r.size || f.pixel >= total || endCodeAtEnd || f.pixel == pixelAtStart) return true;
    }
}

// One image descriptor; `position` is after the separator 0x2C.
bool readFrame(GifReader& r, int& position) {
    if (r.size - position < 9) return true;  // too short: not a frame
    const unsigned char* d = r.data() + position;
    const int left = readLe16(d);
    const int top = readLe16(d + 2);
    const int width = readLe16(d + 4);
    const int height = readLe16(d + 6);
    const int packed = d[8];
    if (left + width > r.screenWidth || top + height > r.screenHeight) {
        position = skipFrame(r, position);
        return true;
    }
    if (width == 0 || height == 0) {
        report("ERROR in image_read_gif(): Frame of zero width or height\n");
        return false;
    }
    position += 9;
    gif_image* frame = r.frame.get();
    frame->width = width;
    frame->height = height;
    if (!selectFramePalette(r, packed, position)) return false;
    if (position >= r.size) {
        report("ERROR in image_read_gif(): Ran out of data before defining ",
               "max code size in data segment - probably truncated file\n");
        return false;
    }
    const int codeSize = r.data()[position++];
    if (r.compressed == nullptr) {
        r.compressed.reset(static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(r.size))));
        if (r.compressed == nullptr) return false;
    }
    FrameDecode f{r.compressed.get(), 0, codeSize > 11 ? 9 : codeSize + 1, 0, 0};
    r.commonBlockSize = 255;
    const int frameEnd =
        buffer_parse_gif_block_new(r.data(), position, r.size, r.compressed.get(), &f.length, &r.commonBlockSize);
    int eoi = 0;
    if (buffer_LZW_decode_new(f.data, 0, 0, f.length, f.width, frame, &f.pixel, &eoi, &f.position) == 0) {
        return reportDecodeProblem();
    }
    if (f.pixel >= pixelCount(frame)) {
        position = frameEnd;
    } else {
        if (!recoverFrame(r, f, position)) return false;
        // Recovery ends as soon as the data hold nothing more, which may be
        // inside the frame's own sub-blocks: none of them is a block.
        position = std::max(position, frameEnd);
    }
    if ((packed & 0x40) != 0 && image_GIF_deinterlace(frame) == 0) return false;
    if (f.passes > 0 && image_GIF_realign(frame, r.errorLocations.data(), f.passes) == 0) {
        report("ERROR in image_read_gif(): Problem with image_GIF_realign()\n");
        return false;
    }
    gif_image* canvas = r.canvas.get();
    return image_paste(frame, &canvas, left, top) == 1;
}

bool readBlocks(GifReader& r) {
    int position = kHeaderSize + (r.hasGlobalTable ? 3 * r.globalPalette->width : 0);
    while (position < r.size) {
        const int introducer = r.data()[position++];
        if (introducer == 0x3B) return true;
        if (introducer == 0x21 && !readExtension(r, position)) return false;
        if (introducer == 0x2C && !readFrame(r, position)) return false;
    }
    return true;
}
}  // namespace

int image_read_gif(unsigned char* buffer, int size, gif_image** out) {
    GifReader r;
    r.file.reset(buffer);
    r.size = size;
    *out = nullptr;
    if (!checkHeader(buffer, size)) return 0;
    r.screenWidth = readLe16(buffer + 6);
    r.screenHeight = readLe16(buffer + 8);
    if (r.screenWidth <= 0 || r.screenHeight <= 0) return 0;
    const uint64_t limit = qxGetMaxImagePixels();
    if (static_cast<uint64_t>(r.screenWidth) * static_cast<uint64_t>(r.screenHeight) > limit) {
        std::fprintf(stderr, "ERROR in image_read_gif(): Logical screen %d x %d exceeds the pixel limit of %llu pixels\n",
                     r.screenWidth, r.screenHeight, static_cast<unsigned long long>(limit));
        return 0;
    }
    if (!createRecords(r) || !readGlobalTable(r) || !readBlocks(r)) return 0;
    r.canvas->palette = nullptr;  // the palettes go with the reader
    *out = r.canvas.release();
    return 1;
}
