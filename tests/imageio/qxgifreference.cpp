/*
 * Builds GIF inputs for the decoder tests in two independent ways: giflib reads and writes GIFs
 * through in-memory callbacks, and a hand-written byte builder lays out headers, colour tables and
 * sub-blocks directly. qxTestGiflibCanvas turns giflib's decoding into the expected RGB canvas,
 * and qxTestGiflibEncode produces well-formed files. qxTestPackCodes produces LZW code streams
 * that QxTestGifBuilder::frame wraps into image data. A builder is used by constructing it with
 * the screen and global table, appending frames or raw blocks, then calling finish.
 */
#include "qxgifreference.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace {
// Read cursor over a byte buffer that giflib reaches through its UserData pointer; `at` never
// passes the buffer size.
struct Reader {
    const Bytes* bytes;
    std::size_t at;
};

// Copies at most `count` bytes from the cursor and returns how many were copied, so at the end of
// the buffer giflib gets a short read (0 once exhausted) rather than an overrun.
int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(count), r->bytes->size() - r->at);
    std::memcpy(out, r->bytes->data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
}

// Appends every byte to the output vector and always reports the full count as written.
int writeToMemory(GifFileType* gif, const GifByteType* in, int count) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), in, in + count);
    return count;
}

// The frame's colours as the reader chooses them: local, else global. A
// frame with neither gets a grey ramp sized by a field giflib does not keep,
// so it has no reference here (hand-made fixtures cover it).
std::vector<GifColorType> coloursOf(const GifFileType* gif, const SavedImage& image) {
    // A frame's own table takes precedence over the screen's; with neither, the empty result makes
    // every index of that frame out of range.
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    if (map == nullptr) return {};
    return std::vector<GifColorType>(map->Colors, map->Colors + map->ColorCount);
}
}  // namespace

bool qxTestGiflibCanvas(const Bytes& gif, int* width, int* height, Bytes* rgb) {
    Reader reader{&gif, 0};
    int error = 0;
    // Any failure to open returns false before width, height or rgb are touched.
    GifFileType* file = DGifOpen(&reader, readFromMemory, &error);
    if (file == nullptr) return false;
    const bool slurped = DGifSlurp(file) == GIF_OK;
    // A file that slurps but declares a zero screen size is also refused.
    bool ok = slurped && file->SWidth > 0 && file->SHeight > 0;
    if (ok) {
        *width = file->SWidth;
        *height = file->SHeight;
        // Starts as an all-white canvas, so areas no frame covers stay 255, 255, 255.
        rgb->assign(static_cast<std::size_t>(*width) * *height * 3, 255);
    }
    for (int f = 0; ok && f < file->ImageCount; ++f) {
        const SavedImage& image = file->SavedImages[f];
        const GifImageDesc& d = image.ImageDesc;
        // A frame reaching past the screen edge is skipped whole rather than clipped.
        if (d.Left + d.Width > *width || d.Top + d.Height > *height) continue;
        const std::vector<GifColorType> colours = coloursOf(file, image);
        for (int y = 0; ok && y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                // Also catches an empty table, since any index is then at least its size. The
                // break leaves only this row, and the `ok` test in both loops ends the rest.
                if (index >= static_cast<int>(colours.size())) {
                    ok = false;
                    break;
                }
                // Canvas byte offset of the pixel: with a screen 10 wide and a frame at Left 2,
                // Top 1, pixel (3, 0) lands at ((1 + 0) * 10 + 2 + 3) * 3 = 45.
                unsigned char* p = rgb->data() + 3 * ((static_cast<std::size_t>(d.Top) + y) * *width + d.Left + x);
                p[0] = colours[index].Red;
                p[1] = colours[index].Green;
                p[2] = colours[index].Blue;
            }
        }
    }
    // Reached on every path once the file was opened, including slurp failures.
    DGifCloseFile(file, &error);
    return ok;
}

Bytes qxTestGiflibEncode(const std::vector<unsigned char>& indices, int width, int height,
                         const QxTestPalette& palette, bool interlaced) {
    Bytes out;
    int error = 0;
    GifFileType* file = EGifOpen(&out, writeToMemory, &error);
    // Each palette entry is three bytes, and the cast below reads them as giflib's Red, Green,
    // Blue triplets.
    const int entries = static_cast<int>(palette.size() / 3);
    ColorMapObject* map = GifMakeMapObject(entries, reinterpret_cast<const GifColorType*>(palette.data()));
    // Selects GIF89a, then a screen with colour resolution 8, background 0 and the global table,
    // and one full-screen frame with no local table.
    EGifSetGifVersion(file, true);
    EGifPutScreenDesc(file, width, height, 8, 0, map);
    EGifPutImageDesc(file, 0, 0, width, height, interlaced, nullptr);
    std::vector<GifPixelType> row(static_cast<std::size_t>(width));
    // Copies row `y` of the raster-order indices and hands it to giflib, which writes rows in the
    // order they are given.
    auto putRow = [&](int y) {
        std::copy(indices.begin() + static_cast<std::ptrdiff_t>(y) * width,
                  indices.begin() + static_cast<std::ptrdiff_t>(y + 1) * width, row.begin());
        EGifPutLine(file, row.data(), width);
    };
    // Interlaced rows are fed in pass order: every 8th row from 0, every 8th from 4, every 4th
    // from 2, then every 2nd from 1. For height 5 this gives rows 0, 4, 2, 1, 3.
    if (interlaced) {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int y = kStart[pass]; y < height; y += kStep[pass]) putRow(y);
        }
    } else {
        for (int y = 0; y < height; ++y) putRow(y);
    }
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    return out;
}

// Mirrors the decoder's table growth: `next` is the next free table slot, and `width` is the code
// width the decoder reads at. Each code is packed at the current width before the table state
// changes, so a width change applies to the following code.
Bytes qxTestPackCodes(const std::vector<int>& codes, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    int width = minCodeSize + 1;
    int next = clear + 2;
    bool havePrevious = false;
    Bytes out;
    uint32_t pending = 0;
    int bits = 0;
    for (const int code : codes) {
        // Fewer than 8 bits remain pending before each code, and codes are at most 12 bits wide,
        // so `pending` never needs more than 19 bits.
        pending |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<unsigned char>(pending & 0xFF));
            pending >>= 8;
            bits -= 8;
        }
        // The clear code itself is written at the old width, then width and table start over.
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            havePrevious = false;
            continue;
        }
        // The first code after a start or a clear adds no table entry. Each later code adds one
        // until the table holds 4096, and the width grows when `next` reaches 2^width. Example
        // with minCodeSize 2: codes 4, 0, 1, 2 make `next` 7 then 8, so the code after 2 is read
        // at 4 bits.
        if (havePrevious && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        havePrevious = true;
    }
    // Flushes the last partial byte, its unused high bits zero.
    if (bits > 0) out.push_back(static_cast<unsigned char>(pending & 0xFF));
    return out;
}

QxTestGifBuilder::QxTestGifBuilder(int screenWidth, int screenHeight, const QxTestPalette& global) {
    bytes = {'G', 'I', 'F', '8', '9', 'a'};
    bytes.push_back(static_cast<unsigned char>(screenWidth & 0xFF));
    bytes.push_back(static_cast<unsigned char>(screenWidth >> 8));
    bytes.push_back(static_cast<unsigned char>(screenHeight & 0xFF));
    bytes.push_back(static_cast<unsigned char>(screenHeight >> 8));
    int exponent = 0;
    while ((2 << exponent) * 3 < static_cast<int>(global.size())) ++exponent;
    // Sets the global-table flag and size field only when there is a table, followed by background
    // index 0 and aspect byte 0.
    bytes.push_back(static_cast<unsigned char>(global.empty() ? 0 : 0x80 | exponent));
    bytes.push_back(0);
    bytes.push_back(0);
    if (!global.empty()) {
        bytes.insert(bytes.end(), global.begin(), global.end());
        // Pads the table with black entries up to the declared size.
        bytes.resize(bytes.size() + static_cast<std::size_t>((2 << exponent) * 3) - global.size(), 0);
    }
}

QxTestGifBuilder& QxTestGifBuilder::frame(int left, int top, int width, int height, int minCodeSize,
                                          const Bytes& data, const QxTestPalette& local, bool interlaced) {
    int exponent = 0;
    while ((2 << exponent) * 3 < static_cast<int>(local.size())) ++exponent;
    // Image separator 0x2C, then position and size as little-endian 16-bit values. The packed byte
    // carries the local-table flag 0x80, its size exponent, and the interlace flag 0x40.
    const Bytes descriptor = {0x2C,
                              static_cast<unsigned char>(left & 0xFF), static_cast<unsigned char>(left >> 8),
                              static_cast<unsigned char>(top & 0xFF), static_cast<unsigned char>(top >> 8),
                              static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>(width >> 8),
                              static_cast<unsigned char>(height & 0xFF), static_cast<unsigned char>(height >> 8),
                              static_cast<unsigned char>((local.empty() ? 0 : 0x80 | exponent) |
                                                         (interlaced ? 0x40 : 0))};
    bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
    if (!local.empty()) {
        bytes.insert(bytes.end(), local.begin(), local.end());
        bytes.resize(bytes.size() + static_cast<std::size_t>((2 << exponent) * 3) - local.size(), 0);
    }
    bytes.push_back(static_cast<unsigned char>(minCodeSize));
    // Splits the data into sub-blocks with a length byte each. 600 bytes become blocks of 255, 255
    // and 90, and empty data gives no block, only the terminator.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        bytes.push_back(static_cast<unsigned char>(n));
        bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    bytes.push_back(0);
    return *this;
}

QxTestGifBuilder& QxTestGifBuilder::raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

// Works on a copy, so one builder can yield the file both with and without the 0x3B trailer.
Bytes QxTestGifBuilder::finish(bool trailer) const {
    Bytes out = bytes;
    if (trailer) out.push_back(0x3B);
    return out;
}
