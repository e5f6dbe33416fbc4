#ifndef QX_IMAGE_QXIMAGE_H
#define QX_IMAGE_QXIMAGE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/qxexception.h"

class QxBaseImage;

/// Pixel format codes (advisory; 0 means not set).
enum { QX_BINARY = 1, QX_BYTE = 2, QX_COLOR = 3 };

/// Nearest integer with halves rounded up, also for negative values
/// (floor(x + 0.5): -2.5 becomes -2).
inline int32_t qxRound(double x) { return static_cast<int32_t>(std::floor(x + 0.5)); }

// ---------------------------------------------------------------------------
// Pixel buffers
// ---------------------------------------------------------------------------

/// Allocates an uninitialised pixel buffer of `size` bytes (at least 1).
/// Large buffers are 2 MB-aligned with transparent huge pages advised: the
/// first touch of fresh pages dominates the cost of a page-sized image.
/// Throws code 13 when the allocation fails or `size` passes the cap on
/// image bytes (INT32_MAX). Release with qxFreePixels; an image adopts such
/// a buffer only as a QxPixelBuffer.
unsigned char* qxAllocPixels(std::size_t size);
void qxFreePixels(unsigned char* data) noexcept;
/// For programs that load image after image (a batch): keeps freed blocks
/// in the process for the next image instead of handing them back to the
/// system and faulting fresh zeroed pages in again for every file, which
/// costs more than decoding a small page. Memory stays at the largest
/// image's need until the process ends. Call once, before the work starts.
void qxKeepFreedMemoryForReuse() noexcept;

struct QxPixelDeleter {
    void operator()(unsigned char* p) const noexcept { qxFreePixels(p); }
};
/// Owns a pixel buffer until it is handed to an image.
using QxPixelBuffer = std::unique_ptr<unsigned char, QxPixelDeleter>;

/// Byte count of a width x height x depth image: rows of qxGetRowBytesFor
/// bytes. Throws code 11 for a depth other than 1, 8 and 24, code 13 when a
/// side is negative or the count overflows or exceeds the library's hard
/// cap on image size.
std::size_t qxImageByteCount(int32_t width, int32_t height, int32_t depth);

// ---------------------------------------------------------------------------
// Pixel limit of decoded images
// ---------------------------------------------------------------------------

/// The default limit: 2^28 pixels (a 16384 x 16384 page).
constexpr uint64_t kQxDefaultMaxImagePixels = uint64_t(1) << 28;

/// The largest width x height any reader will decode. Every reader checks
/// the size its input declares against it before allocating anything, so a
/// tiny hostile file cannot claim gigabytes. Shared by all threads.
/// Notes:
///  (1) 0 is taken as "no pixels allowed"; raise the limit for huge scans.
///  (2) The programs take it from the environment variable QX_MAX_PIXELS
///      (see qxApplyPixelLimitFromEnvironment).
void qxSetMaxImagePixels(uint64_t pixels);
uint64_t qxGetMaxImagePixels();

/// Throws QxException(code) when a declared width x height (computed in 64
/// bits) is negative in a side or exceeds qxGetMaxImagePixels(). The message
/// is "<context>: declared size W x H (N pixels) exceeds the pixel limit of
/// L pixels" and carries `module` and `line` like QX_THROW. Readers call it
/// through QX_CHECK_PIXEL_LIMIT so the message names their own module.
void qxCheckPixelLimit(int64_t width, int64_t height, int32_t code, const std::string& context,
                       const char* module, int32_t line);
#define QX_CHECK_PIXEL_LIMIT(width, height, code, context) \
    qxCheckPixelLimit((width), (height), (code), (context), kQxModule, __LINE__)

/// Reads QX_MAX_PIXELS (a positive decimal count) when it is set and applies
/// it. Returns false and sets `error` when it is set but not a valid count;
/// the limit is then unchanged.
bool qxApplyPixelLimitFromEnvironment(std::string& error);

// ---------------------------------------------------------------------------
// Small value types
// ---------------------------------------------------------------------------

/// Free string-to-string tags with byte-wise key order.
class QxTagList {
public:
    QxTagList() = default;
    QxTagList(const QxTagList&) = default;
    QxTagList& operator=(const QxTagList&) = default;
    virtual ~QxTagList() = default;

    /// The value, or an empty string when `key` is absent.
    std::string qxGetTag(const std::string& key) const;
    /// Stores when the key is absent or `overwrite` is true; returns whether it stored.
    bool qxSetTag(const std::string& key, const std::string& value, bool overwrite);
    /// Stores only when the key is absent; returns whether it stored.
    bool qxAddTag(const std::string& key, const std::string& value);
    void qxRemoveTag(const std::string& key);
    bool qxIsTagAbsent(const std::string& key) const;
    void qxClear() { tags.clear(); }
    bool qxIsEmpty() const { return tags.empty(); }

private:
    std::map<std::string, std::string> tags;
};

class QxPoint {
public:
    QxPoint() = default;
    QxPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    QxPoint(const QxPoint&) = default;
    QxPoint& operator=(const QxPoint&) = default;
    virtual ~QxPoint() = default;

    int32_t x = 0;
    int32_t y = 0;
};

/// Per-channel statistics, index = channel 0, 1, 2.
struct QxImageStatistics {
    double mean[3];
    double median[3];
    double standardDeviation[3];
    double skewness[3];
    double kurtosis[3];
};

/// Image header. Fields are public: the format readers fill them directly.
/// Notes:
///  (1) Copies (construction and assignment) carry every field but the tags:
///      a copy starts with an empty tag list, and assignment leaves the
///      destination's tags as they were.
///  (2) resolutionKnown is false when the image came from a file that gives
///      no absolute resolution (no resolution fields, or an aspect ratio
///      only); xResolution and yResolution then hold the reader's defaults.
///      It is true by default and for every image that was not read.
class QxImageHead {
public:
    QxImageHead() = default;
    QxImageHead(const QxImageHead& other);
    QxImageHead& operator=(const QxImageHead& other);
    virtual ~QxImageHead();

    /// Row bytes implied by width and depth: width (8), 3 x width (24),
    /// (width + 7) / 8 (1), 0 for any other depth; -1 when that exceeds
    /// the 32-bit range (no buffer of such rows can be allocated).
    int32_t qxGetRowBytesFor() const;

    QxTagList tags;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t channels = 0;
    int32_t format = 0;
    int32_t rowBytes = 0;
    int32_t marker = 0;
    int32_t spare = 0;
    float xResolution = 0.0f;
    float yResolution = 0.0f;
    bool resolutionInInches = true;
    bool resolutionKnown = true;

private:
    void copyFields(const QxImageHead& other);
};

/// The image: a header and an owned pixel buffer of 1, 8 or 24 bits per pixel.
///
/// Layout: rows top first, rowBytes each, no padding beyond rowBytes.
///  - depth 8: one byte per pixel, 0 black, 255 white;
///  - depth 24: red, green, blue bytes per pixel;
///  - depth 1: eight pixels per byte, leftmost in the most significant bit,
///    a set bit is white; rowBytes = (width + 7) / 8.
/// A buffer the image allocates itself starts white (all bytes 0xFF).
/// Every operation that produces an image returns a new one and leaves its
/// source unchanged.
class QxImage {
public:
    // ---- construction and ownership -------------------------------------
    QxImage() = default;
    /// Default construction followed by assignment: an image without data
    /// copies as an empty image.
    QxImage(const QxImage& other);
    /// Moves the buffer; the result equals that of the copy, the source is
    /// left empty.
    QxImage(QxImage&& other) noexcept;
    /// Allocates a white width x height image of the given depth (1, 8 or
    /// 24; another depth throws code 11).
    QxImage(int32_t width, int32_t height, int32_t depth);
    /// Adopts `data` under a copy of `head`; channels and rowBytes are
    /// derived from depth. Null data throws code 5.
    /// Notes:
    ///  (1) `data` must come from `new unsigned char[n]`: the image releases
    ///      it with delete[]. The caller vouches for rowBytes x height bytes.
    QxImage(unsigned char* data, const QxImageHead& head);
    /// The same for a buffer of the library's own allocator (qxAllocPixels),
    /// which the image releases with qxFreePixels.
    QxImage(QxPixelBuffer data, const QxImageHead& head);
    /// Loads a file or an encoded buffer through the format factory.
    explicit QxImage(const char* path, QxBaseImage* handler = nullptr);
    QxImage(const unsigned char* buffer, int32_t size, QxBaseImage* handler = nullptr);
    virtual ~QxImage();

    /// Copies header, tags and buffer from a source with data; from a source
    /// without data only releases this buffer. Self-assignment throws code 13.
    QxImage& operator=(const QxImage& other);
    QxImage& operator=(QxImage&& other);

    /// A width x height image whose buffer is allocated but not initialised,
    /// for operations that overwrite every byte.
    static QxImage qxCreateForOverwrite(int32_t width, int32_t height, int32_t depth);

    // ---- accessors -------------------------------------------------------
    int32_t qxGetWidth() const { return head.width; }
    int32_t qxGetHeight() const { return head.height; }
    int32_t qxGetDepth() const { return head.depth; }
    int32_t qxGetChannels() const { return head.channels; }
    int32_t qxGetRowBytes() const { return head.rowBytes; }
    int32_t qxGetFormat() const { return head.format; }
    void qxSetFormat(int32_t format) { head.format = format; }
    int32_t qxGetMarker() const { return head.marker; }
    void qxSetMarker(int32_t marker) { head.marker = marker; }
    float qxGetXResolution() const { return head.xResolution; }
    void qxSetXResolution(float r) { head.xResolution = r; }
    float qxGetYResolution() const { return head.yResolution; }
    void qxSetYResolution(float r) { head.yResolution = r; }
    bool qxIsResolutionInInches() const { return head.resolutionInInches; }
    /// False when the file the image came from gave no resolution in dots
    /// per inch (or a unit convertible to it): see QxImageHead note (2).
    bool qxIsResolutionKnown() const { return head.resolutionKnown; }
    void qxSetResolutionKnown(bool known) { head.resolutionKnown = known; }
    bool qxGetWarning() const { return warning; }
    void qxSetWarning(bool w) { warning = w; }
    /// The buffer itself (no copy, no transfer of ownership).
    unsigned char* qxGetData() const { return data; }

    // ---- buffer and header management -----------------------------------
    /// Releases the current buffer and adopts `buffer` (may be null), an
    /// array from `new unsigned char[n]` that the image releases with delete[].
    void qxSetData(unsigned char* buffer);
    /// The same for a buffer of qxAllocPixels (released with qxFreePixels).
    void qxSetData(QxPixelBuffer buffer);
    /// A new copy of rowBytes x height bytes from `new unsigned char[]`,
    /// owned by the caller (release with delete[]). No data: code 5; failed
    /// allocation: code 13.
    unsigned char* qxCopyData() const;
    /// A copy of the header without tags.
    QxImageHead qxGetHead() const { return head; }
    /// Sets the six fields and derives channels and rowBytes for depth 1, 8
    /// and 24. The buffer is not touched.
    void qxSetHead(int32_t width, int32_t height, int32_t depth, float xResolution,
                   float yResolution, bool resolutionInInches);
    /// Sets the geometry, releases the buffer and, when `allocate`, allocates a white one.
    void qxInitImage(int32_t width, int32_t height, int32_t depth, bool allocate);
    /// Replaces the buffer by a white one of rowBytes x height bytes.
    /// A depth other than 1, 8 and 24 throws code 11; a byte count that
    /// overflows or passes the size cap throws code 13.
    void qxAllocateData();

    // ---- pixel access (occasional use; pixel loops work on raw rows) -----
    /// Depth 1 and 8. One past the right or bottom edge is silently ignored.
    void qxSetPixel(int32_t x, int32_t y, unsigned char value);
    void qxSetPixel(int32_t x, int32_t y, unsigned char red, unsigned char green, unsigned char blue);
    void qxGetPixel(int32_t x, int32_t y, unsigned char* red, unsigned char* green,
                    unsigned char* blue) const;
    /// Depth 1 and 8: 0..255 (a 1-bit pixel reads as 0 or 255).
    /// All four accessors throw code 11 for a depth other than 1, 8 and 24
    /// (the colour ones for any depth but 24), after their other checks.
    int32_t qxGetPixelScale(int32_t x, int32_t y) const;

    // ---- tags ------------------------------------------------------------
    std::string qxGetTag(const std::string& key) const { return head.tags.qxGetTag(key); }
    bool qxSetTag(const std::string& key, const std::string& value, bool overwrite) {
        return head.tags.qxSetTag(key, value, overwrite);
    }
    bool qxAddTag(const std::string& key, const std::string& value) { return head.tags.qxAddTag(key, value); }
    void qxRemoveTag(const std::string& key) { head.tags.qxRemoveTag(key); }

    // ---- statistics --------------------------------------------------------
    /// Mean, median, standard deviation, skewness and kurtosis per channel.
    /// Notes:
    ///  (1) Depth 1 computes channel 0 only, with median 0; depth 1 and 8
    ///      copy channel 0 into channels 1 and 2.
    ///  (2) Variance divides by n - 1 (0 when n <= 1); kurtosis is not
    ///      reduced by 3, and a constant image gives non-finite skewness
    ///      and kurtosis.
    ///  (3) An image without data or without pixels throws code 5.
    QxImageStatistics qxGetStatistics() const;

    // ---- geometric transforms -------------------------------------------
    // Depth 1, 8 and 24 unless a function says otherwise; 24-bit images are
    // processed plane by plane, 1-bit ones through grey and back at 127.

    /// The width x height rectangle at (x, y), which must lie inside the
    /// image (ending exactly at the right or bottom edge is fine). Keeps
    /// the resolutions, and for depth 1 and 24 also format and marker.
    /// Throws code 5 without data, 7 for a rectangle outside the image or
    /// with a side <= 0, 11 for another depth (checked after the rectangle).
    /// Notes:
    ///  (1) Depth 1: result byte n holds the source bits from x + 8n on, so
    ///      padding bits carry the source bits after the rectangle (0 past
    ///      the source row).
    QxImage qxSubImage(int32_t x, int32_t y, int32_t width, int32_t height) const;
    /// qxSubImage of an 8-bit image, with a default header. Throws code 5
    /// without data, 7 for another depth or a rectangle outside the image.
    QxImage qxSubByteImage(int32_t x, int32_t y, int32_t width, int32_t height) const;
    /// Bilinear resize (qxResizeByteImage per plane). Depth 1 keeps the
    /// resolutions and makes a pixel white when its grey is >= 128.
    /// Throws code 5 without data, 11 for a side <= 0 or another depth.
    QxImage qxResizeImage(int32_t newWidth, int32_t newHeight) const;
    /// Resize to width x factor and height x factor, truncated. Throws code
    /// 11 for a factor <= 0 (or NaN) and for a side that truncates to 0,
    /// 13 for a side past the 32-bit range.
    QxImage qxResizeImage(double factor) const;
    /// Bilinear interpolation of an 8-bit image, bit-exact in double:
    /// x = j / (W' / W), y = i / (H' / H); at or past the last column (row)
    /// the last two are used with the position pinned to the last one;
    /// value = P00(x1-x)(y1-y) + P10(x-x0)(y1-y) + P01(x1-x)(y-y0)
    /// + P11(x-x0)(y-y0), each product left to right, summed in that order,
    /// rounded half up and capped at 255. Default header.
    /// Throws code 5 without data or pixels, 11 for a side <= 0, 11 for a
    /// depth other than 8, in that order.
    /// Notes:
    ///  (1) Shrinking samples without averaging (halving takes columns 0, 2, 4...).
    QxImage qxResizeByteImage(int32_t newWidth, int32_t newHeight) const;
    /// Rotation by `angle` degrees (qxRotateByteImage per plane); depth 1
    /// logs two level-2 notes. Default header. Throws code 5 without data,
    /// 11 for another depth.
    QxImage qxRotateImage(double angle) const;
    /// Nearest-neighbour rotation of an 8-bit image about its centre into
    /// the box of its turned corners, on white. Throws code 5 without data,
    /// 11 for another depth.
    /// Notes:
    ///  (1) pi is 3.14159265359, and corners round as in qxRotatePoint, so
    ///      0 degrees widens a W x H image to (W + 1) x (H + 1) with one white
    ///      column and row (the last for an even side, the first for an odd).
    ///  (2) The sample index is floor(ys) x W + xs rounded as a whole: a
    ///      column that rounds to W takes the next row's first pixel.
    QxImage qxRotateByteImage(double angle) const;
    /// `source` turned by `angle` radians; target = floor(v + 1.0) per axis
    /// (a half is added before rounding half up). The pixels are not used.
    void qxRotatePoint(const QxPoint& source, QxPoint& target, double angle) const;
    /// Mirror: direction 1 left-right, 2 upside down. Depth 1 and 8 keep the
    /// whole header and tags, depth 24 gets a default header; 1-bit padding
    /// bits become 0. Throws code 5 without data, 3 for another direction
    /// (text naming qxFlipByteImage), 11 for another depth.
    QxImage qxFlipImage(int32_t direction) const;
    /// qxFlipImage of an 8-bit image (header and tags kept). Throws code 5
    /// without data, 11 for another depth, 3 for another direction.
    QxImage qxFlipByteImage(int32_t direction) const;

    // ---- channels and colour spaces -------------------------------------
    // Colour conversions read bytes 0, 1, 2 of a 24-bit pixel as red, green,
    // blue. Each refuses a source without data (code 5) or of a depth other
    // than 24 (code 7).

    /// Byte plane `channel` (0..2) of a 24-bit image as a new 8-bit image
    /// with a default header. Throws code 5 without data, 7 for a depth
    /// other than 24, 10 for a channel outside 0..2.
    QxImage qxGetChannelImage(int32_t channel) const;
    /// Joins three 8-bit planes into a new 24-bit image with a default header
    /// (no resolutions, no tags). Throws code 7 when a plane is not 8-bit,
    /// has no data, or differs in size from plane 0.
    static QxImage qxMergeChannelImage(const QxImage& plane0, const QxImage& plane1, const QxImage& plane2);
    /// RGB to Y, Cr, Cb (ITU-R BT.601 studio range) in bytes 0, 1, 2 of a
    /// copy of the image (header and tags kept), each value rounded half up:
    /// white gives (235, 128, 128), black (16, 128, 128), red (82, 240, 90).
    QxImage qxConvertToYcrCb() const;
    /// Y, Cr, Cb back to RGB in a copy of the image.
    /// Notes:
    ///  (1) Each value is truncated toward zero and not clamped: its low 8
    ///      bits are stored, so -1 becomes 255.
    ///  (2) (235, 128, 128) gives (254, 254, 254): 1.164 x 219 = 254.916.
    QxImage qxConvertFromYcrCb() const;
    /// RGB to H, S, V bytes in a new 24-bit image with a default header.
    /// Byte encoding, shared with qxConverHSVToRGB:
    ///  (1) byte 0 = hue in degrees / 2, rounded half up, in 0..179 (a hue
    ///      that rounds to 180 wraps to 0): 2-degree steps, and red, yellow,
    ///      green, cyan, blue and magenta are exact (0, 30, 60, 90, 120, 150).
    ///  (2) byte 1 = saturation x 255, rounded half up; byte 2 = value (the
    ///      largest of the three bytes).
    ///  (3) Grey pixels, whose hue is undefined, and black (hue marker -1)
    ///      get hue byte 0 and saturation 0.
    ///  (4) RGB -> HSV -> RGB returns every pixel within 5 levels per channel
    ///      (hue steps and the truncation of the way back).
    QxImage qxConverRGBToHSV() const;
    /// H, S, V bytes (the encoding of qxConverRGBToHSV) back to RGB in a new
    /// 24-bit image with a default header; each channel is truncated toward
    /// zero. Hue bytes 180..255 are read as (2 x byte) - 360 degrees.
    QxImage qxConverHSVToRGB() const;

    // ---- pixel arithmetic and compositing ----------------------------------
    // Offsets (x, y) are the column and row of this image where the other
    // image's top-left pixel lands. The other image is only read. Every
    // operation refuses this or the other image without data, or without
    // pixels (a side of 0), with code 5.

    /// The negative: every row byte complemented (v becomes 255 - v; a 1-bit
    /// image swaps black and white, padding bits included), in a new image
    /// with a default header. Throws code 5 without data, 11 for a depth
    /// other than 1, 8 and 24.
    QxImage qxReverseImage() const;
    /// qxReverseImage of a 1- or 8-bit image. Throws code 5 without data,
    /// 7 for another depth.
    QxImage qxReverseByteImage() const;
    /// Adds `other` placed at (x, y): inside the covered region each byte
    /// becomes (this + other) mod 256 (200 + 100 gives 44), outside it
    /// keeps this image's byte.
    /// Notes:
    ///  (1) Depth 8 keeps this image's header and tags; depth 24 gets a
    ///      default header.
    ///  (2) Depth 1: the black pixels of `other` are added to this image's
    ///      (the union of black), through grey and back at threshold 127;
    ///      `other` is converted privately and left as it was.
    ///  (3) Throws code 5 without data, 9 when `other` does not fit at
    ///      (x, y), 3 when the depths differ, 11 for a depth other than 1,
    ///      8 and 24.
    QxImage qxAddImage(const QxImage& other, int32_t x, int32_t y) const;
    /// As qxAddImage, with (other - this) mod 256 inside the covered region
    /// (other 50, this 60 gives 246); at depth 1 the black pixels of `other`
    /// are erased (made white) in this image.
    QxImage qxSubtractImage(const QxImage& other, int32_t x, int32_t y) const;
    /// A copy of this image with `other` pasted at (x, y). The result has
    /// the larger of the two depths: the shallower image is converted up
    /// (binary to grey or colour, grey to colour) and a level-2 warning is
    /// logged. Throws as qxPasteInImage; code 11 for an unknown depth.
    QxImage qxPasteImage(const QxImage& other, int32_t x, int32_t y) const;
    /// Pastes `other` into this image at (x, y), in place. A shallower
    /// `other` is converted up to this depth on a private copy (logged at
    /// level 2); a deeper one throws code 11. 1-bit images are pasted pixel
    /// by pixel at any x. Throws code 5 without data, 9 when `other` does
    /// not fit, before anything is written.
    void qxPasteInImage(const QxImage& other, int32_t x, int32_t y);
    /// A copy of this 8-bit image with the 8-bit `other` pasted at (x, y).
    /// Throws code 5 without data, 9 when `other` does not fit, 7 when
    /// either image is not 8-bit.
    QxImage qxPasteByteImage(const QxImage& other, int32_t x, int32_t y) const;
    /// Pastes `other` into this image at (x, y), in place, without any
    /// conversion: the row worker of qxPasteInImage. Both images must have
    /// the same depth, 1, 8 or 24; 1-bit pixels land at their own columns
    /// for any x. Throws code 5 without data, 9 when `other` does not fit,
    /// 11 for another depth, 7 when the depths differ, before anything is
    /// written.
    void qxPasteInByteImage(const QxImage& other, int32_t x, int32_t y);

    // ---- statistics and profiles ---------------------------------------------
    // Dark pixels are ink: an 8-bit pixel v weighs 255 - v. Every operation
    // refuses an image without data, or without pixels, with code 5.

    /// Depth 1: an unchanged copy; depth 8 and 24: qxNormalizeGlobalImage.
    /// Throws code 5 without data, 3 for another depth.
    QxImage qxNormalizeImage() const;
    /// Min-max stretch of all row bytes with one range: v becomes
    /// (v - lo) x 255.0 / (hi - lo), truncated (50, 100, 150 give 0, 127,
    /// 255). A copy with header and tags; unchanged when hi = lo.
    QxImage qxNormalizeGlobalImage() const;
    /// The same as qxNormalizeGlobalImage (its own message without data).
    QxImage qxNormalizeGrayscaleImage() const;
    /// Min-max stretch of each byte plane of a 24-bit image with its own
    /// range, in a new image with a default header. A non-24-bit image
    /// fails as qxGetChannelImage does (code 7).
    QxImage qxNormalizeColorImage() const;
    /// Sums of an 8-bit image: direction 1 one per row, 2 one per column.
    /// Throws code 5 without data, 3 for another depth, 11 for another
    /// direction, 13 when the vector cannot be allocated.
    /// Notes:
    ///  (1) Sums that do not fit an int (a column of over 8.4 million
    ///      pixels) keep their low 32 bits.
    std::vector<int> qxProjectProfile(int32_t direction) const;
    /// Counts per value: 2 entries (black, white) for depth 1, 256 for
    /// depth 8; row padding bits are not pixels. Throws code 5 without
    /// data, 11 for another depth.
    std::vector<int> qxHistogramImage() const;
    /// Whether every pixel is 0 or 255 (always true for depth 1). Throws
    /// code 5 without data, 3 for depth 24, 11 for another depth.
    bool qxIsGrayScaleBW() const;
    /// The ink centroid (sum of x.w / sum of w, truncated, and likewise y),
    /// with w = 255 - v (depth 8), 255 for black (depth 1), the integer mean
    /// of 255 - byte over the three bytes (depth 24); sums are 64-bit.
    /// A blank image gives (0, 0) and, for depth 1 and 8, logs a level-2
    /// note. Throws code 5 without data, 11 for another depth (neither with
    /// a module or line).
    QxPoint qxCentroid() const;
    /// The largest radius around the centroid: to the farthest of the four
    /// corner points (toCorners), or to the farthest pixel that is not
    /// white (depth 24: not white in some byte); 0.0 when there is none.
    /// Errors are those of qxCentroid.
    double qxRmax(bool toCorners) const;

    // ---- polar transforms and contours ---------------------------------------
    // The polar image has the source's W x H: column j is the angle
    // 2 pi j / W (from the x axis toward y, down the image), row i the
    // radius i x rmax / H, with pi = 3.14159265359. Samples are bilinear
    // (truncated neighbours, outside neighbours read as white, rounded half
    // up and clamped to 0..255). Depth 24 works per plane, depth 1 through
    // grey and back at 127. Each refuses an image without data or pixels
    // with code 5 and another depth with code 11.

    /// Unwraps the image around qxCentroid with radius qxRmax(toCorners).
    QxImage qxPolarImage(bool toCorners) const;
    /// Maps a polar image back onto the plane around `centre` with radius
    /// `rmax`; the pixel at the centre copies polar pixel (centre.x,
    /// centre.y). rmax 0 leaves every other pixel white.
    QxImage qxCartesianImage(const QxPoint& centre, double rmax) const;
    /// qxCartesianImage around (W / 2, H / 2) with rmax = hypot(W / 2, H / 2).
    QxImage qxCartesianImage() const;
    /// The outline of the black regions of a black-and-white image: a black
    /// pixel with a white 4-neighbour stays black, every other pixel (and
    /// the frame of the first and last row and column) becomes white.
    /// Returns 8 bits: an 8-bit source keeps its header and tags; a 1-bit
    /// one is converted (logged at level 2). Throws code 5 without data, 3
    /// for depth 24 or for grey values other than 0 and 255, 11 for
    /// another depth.
    QxImage qxContourImage() const;

    // ---- files (forwarded to the format factory) -------------------------
    void qxLoadImage(const char* path, QxBaseImage* handler = nullptr);
    void qxLoadImage(const unsigned char* buffer, int32_t size, QxBaseImage* handler = nullptr);
    void qxSaveImage(const char* path, QxBaseImage* handler = nullptr) const;
    static QxImage qxLoadImageAtPage(const char* path, int32_t page);
    static QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t size, int32_t page);
    static int32_t qxGetTotalPages(const char* path);
    static int32_t qxGetTotalPages(const unsigned char* buffer, int32_t size);

private:
    // Which allocator the buffer came from, so it is released by the same.
    enum class Origin : unsigned char { kArray, kLibrary };

    void releaseData() noexcept;
    void setLibraryData(unsigned char* buffer) noexcept;
    QxPixelBuffer copyPixels() const;
    void adopt(const QxImageHead& source, unsigned char* buffer, Origin bufferOrigin) noexcept;
    unsigned char* colourPixel(int32_t x, int32_t y, const char* formatText) const;

    QxImageHead head;
    unsigned char* data = nullptr;
    Origin origin = Origin::kArray;
    bool warning = false;
};

#endif
