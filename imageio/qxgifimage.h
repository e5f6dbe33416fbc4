#ifndef QX_IMAGEIO_QXGIFIMAGE_H
#define QX_IMAGEIO_QXGIFIMAGE_H

// GIF as defined by the GIF87a and GIF89a definitions (CompuServe). Files
// are read by the utilities of qxgifutilities.h (87a and 89a, every frame
// composited); they are written as single-image GIF87a streams.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "image/qximage.h"
#include "imageio/qxbaseimage.h"

/// Throws code 13 for a GIF writer array that cannot be allocated.
[[noreturn]] void qxThrowGIFArrayAllocation();

/// A byte (or colour) array of the GIF writer: reserved up front with the
/// size each writer needs, grown should a writer ever need more.
template <typename T>
class QxGIFArray {
public:
    QxGIFArray() = default;
    explicit QxGIFArray(std::size_t n) { qxReserve(n); }
    QxGIFArray(const QxGIFArray& other) {
        qxReserve(other.length);
        qxAppend(other);
    }
    QxGIFArray& operator=(const QxGIFArray&) = delete;
    virtual ~QxGIFArray() = default;

    /// Drops the content and makes room for `n` elements.
    void qxReserve(std::size_t n) {
        buffer = allocate(n);
        capacity = n;
        length = 0;
    }
    void qxPush(T element) {
        if (length == capacity) grow(length + 1);
        buffer[length++] = element;
    }
    void qxAppend(const QxGIFArray& other) { qxAppend(other, 0, other.length); }
    /// Appends `count` elements of `other` from `start` (clipped to it).
    void qxAppend(const QxGIFArray& other, std::size_t start, std::size_t count) {
        if (start >= other.length) return;
        if (count > other.length - start) count = other.length - start;
        if (length + count > capacity) grow(length + count);
        for (std::size_t i = 0; i < count; ++i) buffer[length + i] = other.buffer[start + i];
        length += count;
    }
    /// Room for `count` more elements written straight through qxGetData()
    /// and then counted with qxCommit.
    T* qxClaim(std::size_t count) {
        if (length + count > capacity) grow(length + count);
        return buffer.get() + length;
    }
    void qxCommit(std::size_t count) { length += count; }

    std::size_t qxGetLength() const { return length; }
    const T* qxGetData() const { return buffer.get(); }
    T operator[](std::size_t i) const { return buffer[i]; }

private:
    static std::unique_ptr<T[]> allocate(std::size_t n) {
        std::unique_ptr<T[]> fresh(new (std::nothrow) T[n > 0 ? n : 1]);
        if (fresh == nullptr) qxThrowGIFArrayAllocation();
        return fresh;
    }
    void grow(std::size_t needed) {
        std::size_t bigger = capacity * 2 > needed ? capacity * 2 : needed;
        std::unique_ptr<T[]> fresh = allocate(bigger);
        for (std::size_t i = 0; i < length; ++i) fresh[i] = buffer[i];
        buffer = std::move(fresh);
        capacity = bigger;
    }

    std::unique_ptr<T[]> buffer;
    std::size_t capacity = 0;
    std::size_t length = 0;
};

/// The handler of GIF files: name "GIF", extension "gif". One page per file.
///
/// Loading composites every frame of the file, opaquely and in file order,
/// on a white canvas of the logical screen size, and returns it as a 24-bit
/// image (format QX_COLOR, 200 x 200 dots per inch, a default: the
/// resolution is unknown, qxIsResolutionKnown).
/// Saving writes a GIF87a file of one image with a 256-entry global and
/// local colour table and uncompressed data: every pixel a literal 9-bit
/// code, a clear code before every 254 pixels.
/// Notes:
///  (1) A file the decoder refuses (damaged beyond recovery, a screen over
///      the pixel limit, ...) throws code 8; the decoder's own diagnostics
///      are on standard error.
///  (2) The probes accept a lower-case signature ("gif89a") that the decoder
///      refuses.
class QxGIFImage : public QxBaseImage {
public:
    /// The single instance. Building it does not register it (the factory does).
    static QxGIFImage* qxGetInstance();

    /// True when the file starts with gif87a or gif89a in any case; a file
    /// that cannot be opened throws code 2 (and logs at level 3).
    bool qxSupportImageFile(const char* path) const override;
    /// The same test on the buffer; fewer than 8 bytes are refused.
    bool qxSupportImageFile(const unsigned char* buffer, int32_t count) const override;
    /// Reduces the image to 256 colours (qxReduceColors) and writes it. The
    /// caller's image is not changed. A file that cannot be opened or
    /// written throws code 4; a side above 65535 pixels code 7.
    void qxSaveImage(const char* path, const QxImage& image) const override;
    /// Decodes a copy of the buffer. Code 8 as above; no memory: code 13.
    QxImage qxLoadImage(const unsigned char* buffer, int32_t count) const override;
    /// Reads the file in one go and decodes it; a file that cannot be
    /// opened throws code 2.
    QxImage qxLoadImage(const char* path) const override;
    /// Always 1, without looking at the input.
    int32_t qxGetTotalPages(const char* path) const override;
    int32_t qxGetTotalPages(const unsigned char* buffer, int32_t count) const override;
    /// Page 1 is the image; a page below 1 throws code 15, a later page code 8.
    QxImage qxLoadImageAtPage(const unsigned char* buffer, int32_t count, int32_t page) const override;
    QxImage qxLoadImageAtPage(const char* path, int32_t page) const override;

    /// The one image of a GIF being written: descriptor, colour table,
    /// colour indices and the encoded data sub-blocks.
    class QxLocalGIFImage {
    public:
        QxLocalGIFImage() = default;
        QxLocalGIFImage(const QxLocalGIFImage&) = delete;
        QxLocalGIFImage& operator=(const QxLocalGIFImage&) = delete;
        virtual ~QxLocalGIFImage() = default;

        /// Records `image` (24-bit) in the shared settings, reserves the
        /// arrays and builds everything (makeLocalImage).
        void qxInitialise(const QxImage& image);
        /// Indexes the colours, writes the descriptor and encodes the data.
        /// More than 256 colours: code 7.
        void makeLocalImage();
        /// The image descriptor after the separator: position, size, 0x87.
        void writeDescriptor();
        /// 9-bit literal codes, a clear code before every 254 pixels, the
        /// end code; then split into sub-blocks (writeBlocks).
        void writeData();
        /// Appends `count` bytes as sub-blocks of at most 255 bytes and the
        /// terminator to `data`.
        void writeBlocks(const unsigned char* bytes, std::size_t count);

        /// The writer settings shared by every save (one save at a time).
        static void qxResetSettings();
        static int bitsPerPixel;
        static int clearCode;
        static int endCode;
        static int tableSizeExponent;
        static const unsigned char* sourcePixels;
        static int32_t sourceRowBytes;
        static int32_t sourceHeight;
        static int32_t sourceWidth;
        static std::size_t pixelCount;
        static std::size_t bufferSize;

        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
        QxGIFArray<unsigned char> descriptor;
        QxGIFArray<long> colours;  // red << 16 | green << 8 | blue, by first appearance
        QxGIFArray<unsigned char> indices;
        QxGIFArray<unsigned char> data;
    };

    /// A whole GIF87a file of one image; the constructor does the encoding.
    class QxGlobalGIFImage {
    public:
        /// Depth other than 24 or a side above 65535: code 7.
        explicit QxGlobalGIFImage(const QxImage& image);
        QxGlobalGIFImage(const QxGlobalGIFImage&) = delete;
        QxGlobalGIFImage& operator=(const QxGlobalGIFImage&) = delete;
        virtual ~QxGlobalGIFImage() = default;

        /// Appends the file's bytes to `out`.
        void qxWriteStream(QxGIFArray<unsigned char>& out) const;

    private:
        void writeColourTable(QxGIFArray<unsigned char>& out) const;

        const QxImage& image;
        QxGIFArray<unsigned char> header;  // logical screen descriptor
        QxLocalGIFImage local;
        int32_t width = 0;
        int32_t height = 0;
        std::size_t pixelCount = 0;
        std::size_t bufferSize = 0;
        int colourResolution = 0;
    };

private:
    QxGIFImage();
};

#endif
