#ifndef QX_TESTS_IMAGEIO_QXGIFREFERENCE_H
#define QX_TESTS_IMAGEIO_QXGIFREFERENCE_H

// GIF fixtures for the tests: giflib as the independent reference decoder
// and encoder, and a small builder for hand-made (often broken) files.

#include <cstdint>
#include <vector>

#include "qxtesthelpers.h"

/// A palette of red, green, blue triplets.
using QxTestPalette = std::vector<unsigned char>;

/// The canvas our reader promises, computed from giflib's decoding: every
/// frame pasted opaquely in file order onto a white screen, frames that do
/// not fit skipped, local table else global table. Interleaved RGB, rows
/// top first. False when giflib refuses the file, a frame has no colour
/// table, or a colour index lies outside its table.
bool qxTestGiflibCanvas(const Bytes& gif, int* width, int* height, Bytes* rgb);

/// Encodes one frame of colour indices (raster order) with giflib's
/// EGifPutLine, as a GIF89a with a global table.
Bytes qxTestGiflibEncode(const std::vector<unsigned char>& indices, int width, int height,
                         const QxTestPalette& palette, bool interlaced);

/// Packs LZW codes least significant bit first, the way a decoder that
/// starts at `minCodeSize` + 1 bits expects them: the width grows as the
/// decoder's table fills. Codes are given as they come; clear codes reset.
Bytes qxTestPackCodes(const std::vector<int>& codes, int minCodeSize);

/// A hand-made GIF: header and screen, an optional global table, then the
/// blocks appended by the caller, then the trailer when asked.
struct QxTestGifBuilder {
    Bytes bytes;
    QxTestGifBuilder(int screenWidth, int screenHeight, const QxTestPalette& global);
    /// An image descriptor (+ local table), the code size byte, `data` cut
    /// into sub-blocks of at most 255 bytes and the terminator.
    QxTestGifBuilder& frame(int left, int top, int width, int height, int minCodeSize, const Bytes& data,
                            const QxTestPalette& local = {}, bool interlaced = false);
    QxTestGifBuilder& raw(const Bytes& more);
    Bytes finish(bool trailer = true) const;
};

#endif
