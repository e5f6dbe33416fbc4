#ifndef QX_IMAGEIO_QXGIFUTILITIES_H
#define QX_IMAGEIO_QXGIFUTILITIES_H

// GIF reading as defined by the GIF87a and GIF89a definitions (CompuServe):
// header, logical screen descriptor, colour tables, image descriptors,
// extension blocks and variable-length-code LZW image data in sub-blocks.
//
// These are plain functions in the C style: they return 1 for success and 0
// for failure and print their diagnostics on standard error. They work on a
// small planar image record of their own, `gif_image`, allocated with the
// malloc/free pair. Their one distinctive trait: a frame whose LZW stream
// breaks before the frame is full is recovered by searching the rest of its
// data for mid-stream clear codes and shifting the decoded rows back into
// line.

#include <cstdint>
#include <memory>

/// A planar image: plane 0, then plane 1, then plane 2, each width x height
/// samples, rows top-down without padding. Zero-initialised at creation.
struct gif_image {
    unsigned char* pixels;  // malloc; owned by the record
    int sampleType;         // 0: one byte per sample; 3: 32-bit int samples
    int width;
    int height;
    int channels;  // 1 or 3 planes
    int constantOne;
    int bitsPerSample;  // 8
    int unnamed;
    int colourModel;  // 2 for three channels, 1 for one
    int xResolution;  // 200
    int yResolution;  // 200
    int flags;
    /// The colour table in use (not owned): 3 planes, height 1, width = the
    /// number of colours (at most 256), red, green and blue in file order.
    gif_image* palette;
};

/// Releases a record and its pixel buffer (not its palette); null is fine.
void image_destroy(gif_image* image);

struct gif_image_deleter {
    void operator()(gif_image* image) const noexcept { image_destroy(image); }
};
/// Owns a record until it is handed on.
using gif_image_ptr = std::unique_ptr<gif_image, gif_image_deleter>;

/// One entry of the LZW string table: a string of `length` bytes in the
/// table's string store (length 0: no string).
struct lzw_entry {
    int length;
    unsigned char* string;
};

/// Number of entries of the LZW string table (codes of at most 12 bits).
constexpr int kLzwTableSize = 4096;

/// Decodes a whole GIF file held in memory and composites all its frames,
/// in file order and opaquely, onto a white 24-bit canvas of the logical
/// screen size. Returns 1 and the canvas in *out, or 0.
/// Notes:
///  (1) `buffer` comes from malloc and passes in: it is freed on every path.
///  (2) The canvas and its pixel buffer belong to the caller (image_destroy,
///      or free both); its palette is null.
///  (3) Transparency and disposal are not applied. Extensions of every
///      label are skipped by their sub-block chain.
///  (4) A logical screen above qxGetMaxImagePixels() is refused before
///      anything is allocated.
///  (5) A frame that does not fit the screen is skipped whole.
///  (6) A frame whose data break off is recovered as far as its remaining
///      data allow; the rest of it keeps what the frame buffer held.
int image_read_gif(unsigned char* buffer, int size, gif_image** out);

/// Gathers the data of the sub-blocks starting at source[start] (before
/// `end`) into `destination`, which must hold end - start bytes. Sets
/// *length to the bytes gathered and, when the first four sub-blocks have
/// one size, *common to it. A sub-block running past `end` is cut there.
/// Returns the position after the terminator (or `end`).
/// Throws QxException code 13 when its working memory cannot be had.
int buffer_parse_gif_block_new(const unsigned char* source, int start, int end, unsigned char* destination,
                               int* length, int* common);

/// Decodes LZW codes from data[startByte] (skipping `startBit` bits) up to
/// `endByte`, starting with code width `w` (the minimum code size + 1), into
/// the planes of `frame` through its palette, from pixel *pixel on.
/// Returns 1 when decoding ended normally (end code, frame full, data
/// exhausted), with *pixel the next pixel, *eoi 1 when the end code was
/// read and *position the byte reached. A string that runs past the frame's
/// last pixel fills the frame and ends it (the surplus is ignored). Returns
/// 0 on a code beyond the next free one, a colour index outside the
/// palette, or a string store that is full.
int buffer_LZW_decode_new(const unsigned char* data, int startByte, int startBit, int endByte, int w,
                          gif_image* frame, int* pixel, int* eoi, int* position);

/// Shifts the rows decoded after each recovered break back into line,
/// choosing per break the shift whose row best matches the row above.
/// `list` holds the pixel index of the first break, then one per recovery
/// pass; `passes` is the number of those passes. Returns 1 or 0.
/// Notes:
///  (1) A pass tries only shifts below the pixels it decoded, and compares
///      a few columns per decoded pixel (evenly spread over the row), so
///      the whole call costs a small multiple of the frame's pixels.
int image_GIF_realign(gif_image* image, const int* list, int passes);

/// Copies every plane of `source` into *destination at (x, y). Returns 0 on
/// null records, other sample types or channel counts, or when the source
/// does not fit.
int image_paste(const gif_image* source, gif_image** destination, int x, int y);

/// Creates a zeroed record of width x height and `channels` (1 or 3) planes;
/// sample type 0 gets a zeroed byte buffer. Returns 1, 0 (bad channel count
/// or no record) or -1 (no buffer; the record is released).
int image_create(gif_image** out, int width, int height, int channels, int type);

/// Copies `source` into *destination, creating the record (when null) and
/// its buffer (when absent) first. Sample types 0 and 3 only. Returns 1 or 0.
int image_copy(const gif_image* source, gif_image** destination);

/// Reads the next `width`-bit code, least significant bit first, loading
/// bytes from bytes[*position] while fewer than `width` bits are pending and
/// `end` is not reached. Returns the code, or -1 when the bits left before
/// `end` do not make a whole code.
int buffer_read_code(uint32_t* accumulator, int* bitCount, int width, const unsigned char* bytes, int* position,
                     int end);

/// Resets the table: the first min(clear, 256) entries are the one-byte
/// strings i (held in store[i]); all others have no string. *used = the
/// store bytes taken. Returns 1.
int lzw_table_init(lzw_entry* table, int clear, unsigned char* store, int* used);

/// Reorders the rows of an interlaced frame (rows 0, 8, ...; 4, 12, ...;
/// 2, 6, ...; 1, 3, ...) into display order. Returns 1, or 0 without memory.
int image_GIF_deinterlace(gif_image* image);

/// Searches data[0, length) from (*byte, *bit) on for a clear code of
/// initial width `w` written at 12 bits (bit w - 1 set, the other eleven
/// clear). Found: *byte/*bit point just after it, returns 1. Otherwise
/// *byte = length, *bit = 0, returns 0.
int buffer_find_clear_code(const unsigned char* data, int length, int w, int* byte, int* bit);

/// The first p >= position where four sub-blocks of size b follow each
/// other (raw[p + j (b + 1)] == b, j = 0..3, with p + 4 b + 4 < end), or
/// `end` when there is none.
int buffer_find_block_run(const unsigned char* raw, int position, int end, int b);

/// Walks sub-blocks from `position` until their sizes add up to `target`
/// or `end` is reached (at least one step). Returns the position reached.
int buffer_skip_blocks(const unsigned char* raw, int position, int end, int target);

#endif
