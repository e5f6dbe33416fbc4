// The Python module: images as numpy arrays without copies, the feature job
// in parallel, and the library's errors as one exception class.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "binarize/qxbitsperpixelconverter.h"
#include "binarize/qxmorphology.h"
#include "features/qxlbpextractor.h"
#include "features/qxlbpbatch.h"
#include "image/qximage.h"
#include "imageio/qximagefactory.h"
#include "imageio/qxloadoptions.h"
#include "python/qxpy_batch.h"
#include "python/qxpy_errors.h"
#include "python/qxpybind.h"

namespace py = pybind11;

namespace {

// Encoded input: a path (str or os.PathLike) or a bytes-like object.
struct Source {
    // Filled, after os.fspath, only when the input is not bytes-like.
    std::string path;
    // An owned copy of the encoded bytes, so decoding does not depend on the Python object once
    // the GIL is released.
    std::string bytes;
    // Selects which of the two fields the loaders use.
    bool isBuffer = false;
};

Source sourceOf(const py::object& pathOrBytes) {
    Source source;
    // bytes, bytearray and memoryview are the bytes-like inputs; anything else goes to os.fspath,
    // which raises TypeError for an object that is not a path.
    if (py::isinstance<py::bytes>(pathOrBytes) || py::isinstance<py::bytearray>(pathOrBytes) ||
        py::isinstance<py::memoryview>(pathOrBytes)) {
        // One copy, so the decoder can run without the GIL on stable memory.
        const auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromObject(pathOrBytes.ptr()));
        // PyBytes_FromObject returns null with a Python error set; error_already_set carries that
        // error to the caller.
        if (!bytes) throw py::error_already_set();
        // Copies the data into the std::string, which then owns it.
        source.bytes = std::string(bytes);
        source.isBuffer = true;
    } else {
        source.path = py::str(py::module_::import("os").attr("fspath")(pathOrBytes));
    }
    return source;
}

// The factory takes int32 counts, so a larger buffer raises ValueError instead of being truncated
// by the cast.
int32_t bufferSize(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw py::value_error("encoded image larger than 2 GB");
    }
    return static_cast<int32_t>(bytes.size());
}

const unsigned char* bufferData(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

using qxpy::optionsWithDpi;

// Every touch of Python objects (sourceOf, optionsWithDpi) comes before the GIL is released. The
// scope is built after the release, so it is destroyed first, before the GIL is taken back. Any
// exception therefore leaves the options scope before Python runs again.
QxImage load(const py::object& pathOrBytes, int32_t page, bool flatten, const py::object& dpi) {
    const Source source = sourceOf(pathOrBytes);
    QxLoadOptions options = optionsWithDpi(dpi);
    options.flattenAlpha = flatten;
    py::gil_scoped_release release;
    const QxLoadOptionsScope scope(options);
    const QxImageFactory& factory = *QxImageFactory::qxGetInstance();
    if (source.isBuffer) {
        const int32_t size = bufferSize(source.bytes);
        // Page 1 goes through qxLoadImage, every other page through qxLoadImageAtPage; buffer
        // errors propagate unchanged.
        if (page == 1) return factory.qxLoadImage(bufferData(source.bytes), size, nullptr);
        return factory.qxLoadImageAtPage(bufferData(source.bytes), size, page);
    }
    // Only a QxException from a path load is handed to qxpy::rethrowForPath, together with that
    // path.
    try {
        if (page == 1) return factory.qxLoadImage(source.path.c_str(), nullptr);
        return factory.qxLoadImageAtPage(source.path.c_str(), page);
    } catch (const QxException&) {
        qxpy::rethrowForPath(source.path);
    }
}

// The same GIL order and error handling as load, for the page count.
int32_t pageCount(const py::object& pathOrBytes) {
    const Source source = sourceOf(pathOrBytes);
    py::gil_scoped_release release;
    const QxImageFactory& factory = *QxImageFactory::qxGetInstance();
    if (source.isBuffer) {
        return factory.qxGetTotalPages(bufferData(source.bytes), bufferSize(source.bytes));
    }
    try {
        return factory.qxGetTotalPages(source.path.c_str());
    } catch (const QxException&) {
        qxpy::rethrowForPath(source.path);
    }
}

// Both array paths refuse an image without pixel data with ValueError.
void requireData(const QxImage& image) {
    if (image.qxGetData() == nullptr) throw py::value_error("the image has no pixels");
}

// The pixels as an array that shares the image's memory: H x W for 8-bit,
// H x W x 3 for 24-bit. 1-bit images pack 8 pixels a byte and have no such
// view; to_array() unpacks them.
py::buffer_info pixelBuffer(QxImage& image) {
    requireData(image);
    const py::ssize_t h = image.qxGetHeight();
    const py::ssize_t w = image.qxGetWidth();
    // The row length serves as the first stride, so rows longer than their pixels still map
    // correctly.
    const py::ssize_t stride = image.qxGetRowBytes();
    switch (image.qxGetDepth()) {
        case 8:
            return py::buffer_info(image.qxGetData(), 1, py::format_descriptor<uint8_t>::format(), 2,
                                   {h, w}, {stride, py::ssize_t(1)});
        case 24:
            return py::buffer_info(image.qxGetData(), 1, py::format_descriptor<uint8_t>::format(), 3,
                                   {h, w, py::ssize_t(3)}, {stride, py::ssize_t(3), py::ssize_t(1)});
        default:
            throw py::value_error("a 1-bit image has no array view; use Image.to_array()");
    }
}

// Takes the Python object rather than the QxImage so it can be the array's base; numpy then holds
// a reference, and the image outlives every view of it.
py::array toArray(py::object self) {
    QxImage& image = self.cast<QxImage&>();
    requireData(image);
    if (image.qxGetDepth() != 1) {
        // A view whose base keeps the image alive.
        const py::buffer_info info = pixelBuffer(image);
        // No copy: the numpy array points into the image's pixels.
        return py::array(py::dtype("uint8"), info.shape, info.strides, info.ptr, self);
    }
    const int32_t h = image.qxGetHeight();
    const int32_t w = image.qxGetWidth();
    // 1-bit pixels cannot be viewed, so they are unpacked into a new bool array.
    py::array_t<bool> bits({h, w});
    auto out = bits.mutable_unchecked<2>();
    for (int32_t y = 0; y < h; ++y) {
        const unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        // Pixels are packed most significant bit first; e.g. x = 10 reads byte 1 with mask 0x80 >>
        // 2 = 0x20, and a set bit becomes True (white).
        for (int32_t x = 0; x < w; ++x) out(y, x) = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
    }
    // std::move hands the typed array on as a py::array without another reference count step.
    return std::move(bits);
}

QxImage fromArray(const py::array& array) {
    // A 2-D bool array is taken first and becomes a 1-bit image; every other input must be uint8.
    if (array.dtype().is(py::dtype::of<bool>()) && array.ndim() == 2) {
        // forcecast with c_style copies into a C-contiguous array when the input has other
        // strides.
        const auto a = array.cast<py::array_t<bool, py::array::c_style | py::array::forcecast>>();
        const int32_t h = static_cast<int32_t>(a.shape(0));
        const int32_t w = static_cast<int32_t>(a.shape(1));
        QxImage image = QxImage::qxCreateForOverwrite(w, h, 1);
        const auto in = a.unchecked<2>();
        for (int32_t y = 0; y < h; ++y) {
            unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
            // Each row is cleared first, so only True pixels set bits and the bits past the width
            // stay zero.
            std::memset(row, 0, static_cast<std::size_t>(image.qxGetRowBytes()));
            for (int32_t x = 0; x < w; ++x) {
                // The same bit order as toArray: pixel x sets bit 0x80 >> (x & 7) of byte x >> 3.
                if (in(y, x)) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
            }
        }
        return image;
    }
    if (!array.dtype().is(py::dtype::of<uint8_t>())) {
        throw py::type_error("from_array needs a uint8 array (or a 2-D bool array for 1-bit)");
    }
    const bool grey = array.ndim() == 2;
    // A 3-D array must have exactly three channels.
    if (!grey && !(array.ndim() == 3 && array.shape(2) == 3)) {
        throw py::value_error("from_array needs H x W (grey) or H x W x 3 (colour)");
    }
    // Sides run from 1 to INT32_MAX because the image takes int32 sizes.
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX || array.shape(0) == 0 ||
        array.shape(1) == 0) {
        throw py::value_error("from_array needs sides between 1 and 2^31 - 1");
    }
    // A C-contiguous copy, made only when needed, gives rows that a.data(y) can reach directly.
    const auto a = array.cast<py::array_t<uint8_t, py::array::c_style | py::array::forcecast>>();
    const int32_t h = static_cast<int32_t>(a.shape(0));
    const int32_t w = static_cast<int32_t>(a.shape(1));
    QxImage image = QxImage::qxCreateForOverwrite(w, h, grey ? 8 : 24);
    const std::size_t rowBytes = static_cast<std::size_t>(image.qxGetRowBytes());
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(image.qxGetData() + y * rowBytes, a.data(y), rowBytes);
    }
    return image;
}

// 24-bit and 1-bit images are converted; any other depth is returned by value as a copy.
QxImage grey(const QxImage& image) {
    switch (image.qxGetDepth()) {
        case 24: return QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        case 1: return QxBitsPerPixelConverter::qxBinary2Gray(image);
        default: return image;
    }
}

// k of Sauvola and Wolf is taken as users of other binarization tools give
// it (positive, default 0.5); the library's rules take it with Niblack's
// sign. Niblack and the modified rule keep that sign (default -0.5).
QxImage binarize(const QxImage& image, const std::string& method, py::object kOrNone, bool globalStats,
                 py::object threshold, py::object percent) {
    // threshold wins over percent, and both win over method; in those two cases the method name is
    // not checked. Each value is cast while the GIL is still held.
    if (!threshold.is_none()) {
        const int32_t t = threshold.cast<int32_t>();
        py::gil_scoped_release release;
        return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(image, t);
    }
    if (!percent.is_none()) {
        const int32_t p = percent.cast<int32_t>();
        py::gil_scoped_release release;
        return QxBitsPerPixelConverter::qxDownscalePercentThresholdBinarization(image, p);
    }
    // Built once, on the first call that reaches it.
    static const std::map<std::string, int32_t> kMethods = {
        {"niblack", QX_NIBLACK}, {"sauvola", QX_SAUVOLA}, {"wolf", QX_WOLF_JOLION}, {"modified", QX_MODIFIED_NIBLACK}};
    const auto found = kMethods.find(method);
    if (found == kMethods.end()) {
        throw py::value_error("binarize: method must be niblack, sauvola, wolf or modified, not '" + method + "'");
    }
    // Sauvola and Wolf take k as a positive number from the user; it is negated for the library.
    // E.g. k = 0.5 is passed as -0.5, while niblack's default of -0.5 is passed as it is.
    const bool positiveK = found->second == QX_SAUVOLA || found->second == QX_WOLF_JOLION;
    double k = kOrNone.is_none() ? (positiveK ? 0.5 : -0.5) : kOrNone.cast<double>();
    if (positiveK) {
        // !(k >= 0) also refuses NaN, which fails every comparison.
        if (!(k >= 0)) throw py::value_error("binarize: k of " + method + " is positive (about 0.2 to 0.5)");
        k = -k;
    }
    // Released only after every Python cast is done.
    py::gil_scoped_release release;
    return QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(image, found->second, k, globalStats);
}

py::array_t<int32_t> lbpHistogram(const QxImage& image) {
    std::vector<int32_t> histogram;
    {
        // The inner block takes the GIL back before the numpy array is created.
        py::gil_scoped_release release;
        histogram = QxLBPExtractor().qxComputeHistogram(image);
    }
    py::array_t<int32_t> out(256);
    // Copies 256 counts into the new array, one per LBP code.
    std::memcpy(out.mutable_data(), histogram.data(), 256 * sizeof(int32_t));
    return out;
}

py::tuple lbpFeatures(const std::vector<py::object>& inputs, int32_t size, py::object jobs, bool flatten,
                      const std::string& pages, const py::object& dpi) {
    // The batch builds rows of 256 int32 columns. The first lambda runs QxLBPBatch::qxRun with the
    // resize side and thread count it is given; the second picks each result's histogram as its
    // row.
    return qxpy::runFeatureBatch<int32_t>(
        inputs, 256, jobs, flatten, pages, dpi,
        [size](const std::vector<QxLBPItem>& items, int32_t threads, const QxLBPBatch::Deliver& deliver) {
            QxLBPBatch::qxRun(items, size, threads, deliver);
        },
        [](const QxLBPResult& result) -> const std::vector<int32_t>& { return result.histogram; });
}

}  // namespace

PYBIND11_MODULE(_qxfolio, m) {
    m.doc() = "Document images as numpy arrays, binarization and LBP texture features.";

    // Static, so the exception type lives on and the capture-free translator below can refer to
    // it.
    static py::exception<QxException> qxError(m, "QxError");
    qxError.attr("__doc__") =
        "A failure of the library: an unreadable or damaged file, an unknown format, a\n"
        "size past the pixel limit, an operation given an image of the wrong depth.\n\n"
        "Attributes:\n"
        "    code (int): the library's error code (2 file not found or not writable,\n"
        "        7 wrong depth or argument, 11 unknown format or bad size, 13 past the\n"
        "        pixel limit, ...).\n"
        "    message (str): the library's message, naming the operation.\n\n"
        "Example:\n"
        "    >>> try:\n"
        "    ...     qxfolio.load(b\"not an image\")\n"
        "    ... except qxfolio.QxError as e:\n"
        "    ...     print(e.code)\n"
        "    11\n";
    // Translates only QxException; any other exception leaves this lambda uncaught and pybind11
    // tries its other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const QxException& e) {
            const auto type = py::reinterpret_borrow<py::object>(qxError.ptr());
            // An instance is built before it is raised, so code and message can be set as
            // attributes; str(error) is the message.
            py::object error = type(py::str(e.qxGetMessage()));
            error.attr("code") = e.qxGetCode();
            error.attr("message") = e.qxGetMessage();
            PyErr_SetObject(qxError.ptr(), error.ptr());
        }
    });

    // py::buffer_protocol() together with def_buffer(&pixelBuffer) lets numpy.asarray view 8-bit
    // and 24-bit images without a copy.
    py::class_<QxImage>(m, "Image", py::buffer_protocol(), R"doc(A page in memory: 1-bit, 8-bit grey or 24-bit RGB pixels.

Images come from load() and from_array() and from the operations below, each of
which returns a new Image and leaves the source unchanged. A grey or colour
image supports the buffer protocol, so numpy.asarray(image) is a view of its
pixels without a copy (to_array() gives the same, and unpacks 1-bit images).

In a 1-bit image a set bit is white paper and a clear bit black ink; arrays of
1-bit images are bool with True for white.

Example:
    >>> page = qxfolio.load("scan.jpg")
    >>> page.width, page.height, page.depth
    (850, 1100, 24)
    >>> ink = page.grey().binarize("sauvola", k=0.5)
)doc")
        .def_buffer(&pixelBuffer)
        .def_property_readonly("width", &QxImage::qxGetWidth, "Width in pixels (int).")
        .def_property_readonly("height", &QxImage::qxGetHeight, "Height in pixels (int).")
        .def_property_readonly("depth", &QxImage::qxGetDepth,
                               "Bits per pixel (int): 1 (black and white), 8 (grey) or 24 (RGB).")
        .def_property_readonly("resolution", [](const QxImage& image) {
            // Returns the two resolutions as stored, with no unit conversion.
            return py::make_tuple(image.qxGetXResolution(), image.qxGetYResolution());
        }, "(x, y) resolution as stored in the file, (0.0, 0.0) when it has none; the unit is\n"
           "dots per inch when resolution_in_inches is True, else the file's own unit.")
        .def_property_readonly("resolution_in_inches", &QxImage::qxIsResolutionInInches,
                               "True when resolution is in dots per inch.")
        .def_property_readonly("warning", &QxImage::qxGetWarning,
                               "True when the decoder reported damaged but usable data (for example a\n"
                               "JPEG file cut short: the missing part is grey).")
        .def("to_array", &toArray, R"doc(The pixels as a numpy array.

Returns:
    numpy.ndarray: H x W uint8 for grey, H x W x 3 uint8 for RGB (both views
    sharing the image's memory, which they keep alive), H x W bool for 1-bit
    (a copy; True is white).

Raises:
    ValueError: the image has no pixels.

Example:
    >>> a = qxfolio.load("scan.jpg").grey().to_array()
    >>> a.shape, a.dtype
    ((1100, 850), dtype('uint8'))
)doc")
        .def("save", [](const QxImage& image, const py::object& path) {
            // The path is resolved with os.fspath while the GIL is held; the save itself runs
            // without it.
            const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
            py::gil_scoped_release release;
            image.qxSaveImage(p.c_str());
        }, py::arg("path"), R"doc(Writes the image in the format of the path's extension.

Args:
    path (str or os.PathLike): ".jpg"/".jpeg" (quality 95), ".png", ".tif"/".tiff",
        ".bmp", ".gif", ".ppm", ".pbm".

Raises:
    QxError: no format has the extension (code 11), the file cannot be written
        (code 2), or the format cannot hold this depth.

Example:
    >>> qxfolio.load("scan.tif").grey().save("scan_grey.png")
)doc")
        .def("grey", &grey, py::call_guard<py::gil_scoped_release>(), R"doc(The image as 8-bit grey.

RGB becomes the truncated mean of its three bytes, 1-bit becomes 0 (black) and
255 (white); a grey image comes back as a copy.

Returns:
    Image: depth 8.
)doc")
        .def("resize", [](const QxImage& image, int32_t w, int32_t h) { return image.qxResizeImage(w, h); },
             py::arg("width"), py::arg("height"), py::call_guard<py::gil_scoped_release>(),
             R"doc(The image scaled to width x height pixels by bilinear interpolation.

Args:
    width (int): new width, at least 1.
    height (int): new height, at least 1 (the aspect ratio is not kept).

Returns:
    Image: same depth (a 1-bit image is resized as grey and thresholded at 128).

Raises:
    QxError: a side below 1 (code 11) or past the pixel limit.

Example:
    >>> small = page.resize(256, 256)
)doc")
        .def("binarize", &binarize, py::arg("method") = "sauvola", py::arg("k") = py::none(),
             py::arg("global_stats") = true, py::arg("threshold") = py::none(),
             py::arg("percent") = py::none(), R"doc(A black-and-white (1-bit) image of this one.

With threshold, a global threshold of an 8-bit image: pixels >= threshold
become white. With percent, each channel of an RGB image is thresholded at
percent % of (min + max). Otherwise a local rule thresholds each tile of an
8-bit image from its mean m and standard deviation s.

Args:
    method (str): "niblack" (m + k s), "sauvola" (m (1 + k (1 - s / 128))),
        "wolf" (Wolf-Jolion) or "modified" (Niblack with page heuristics).
    k (float): the rule's constant (about -0.2 for niblack, 0.5 for sauvola).
    global_stats (bool): let the local rules use the page's statistics too.
    threshold (int or None): 0..255, a global threshold instead of a rule.
    percent (int or None): 0..100, the per-channel threshold of an RGB image.

Returns:
    Image: depth 1 (set bits white).

Raises:
    ValueError: an unknown method.
    QxError: the wrong depth for the chosen rule (code 7; bring the image to
        grey() first for threshold and the local rules).

Example:
    >>> ink = qxfolio.load("scan.jpg").grey().binarize("sauvola", k=0.5)
    >>> ink = qxfolio.load("scan.jpg").grey().binarize(threshold=128)
)doc")
        .def("erode", [](const QxImage& image, int32_t n) { return QxMorphology::qxErode(image, n); },
             py::arg("iterations") = 1, py::call_guard<py::gil_scoped_release>(),
             R"doc(Shrinks the black ink of a 1-bit image (4-neighbourhood).

The foreground is BLACK (a clear bit, False in to_array()): in each pass a
black pixel with a white upper, lower, left or right neighbour turns white.
scikit-image's morphology takes True (white here) as the foreground, so this
erode equals skimage.morphology.binary_dilation of to_array() with a cross
(diamond(1)) footprint, apart from the border (no neighbours beyond it here).

Args:
    iterations (int): number of passes (0 or fewer: an unchanged copy).

Returns:
    Image: depth 1, same resolution.

Raises:
    QxError: an image that is not 1-bit (code 7).

Example:
    >>> thin = page.grey().binarize(threshold=128).erode(2)
)doc")
        .def("dilate", [](const QxImage& image, int32_t n) { return QxMorphology::qxDilate(image, n); },
             py::arg("iterations") = 1, py::call_guard<py::gil_scoped_release>(),
             R"doc(Grows the black ink of a 1-bit image (4-neighbourhood).

The foreground is BLACK (a clear bit, False in to_array()): in each pass a
white pixel with a black upper, lower, left or right neighbour turns black, so
a single black pixel becomes a plus of five. scikit-image's morphology takes
True (white here) as the foreground, so this dilate equals
skimage.morphology.binary_erosion of to_array() with a cross (diamond(1))
footprint, apart from the border.

Args:
    iterations (int): number of passes (0 or fewer: an unchanged copy).

Returns:
    Image: depth 1, same resolution.

Raises:
    QxError: an image that is not 1-bit (code 7).

Example:
    >>> bold = page.grey().binarize(threshold=128).dilate()
)doc")
        .def("lbp_histogram", &lbpHistogram, R"doc(The 256-bin local binary pattern histogram of an 8-bit image.

Each interior pixel (not on the border) gets the 8-bit code of which of its
eight neighbours are at least as bright as it; the histogram counts the codes,
so it sums to (width - 2) x (height - 2). The features of lbpfeat are this
histogram of grey().resize(N, N).

Returns:
    numpy.ndarray: 256 int32 counts.

Raises:
    QxError: an image that is not 8-bit.

Example:
    >>> h = qxfolio.load("scan.jpg").grey().resize(256, 256).lbp_histogram()
    >>> int(h.sum())
    64516
)doc")
        .def("copy", [](const QxImage& image) { return QxImage(image); },
             "A copy with its own pixels (arrays viewing this image do not see the copy).")
        .def("__repr__", [](const QxImage& image) {
            // Size and depth only, e.g. "<qxfolio.Image 850x1100 depth 24>".
            return "<qxfolio.Image " + std::to_string(image.qxGetWidth()) + "x" +
                   std::to_string(image.qxGetHeight()) + " depth " + std::to_string(image.qxGetDepth()) + ">";
        });

    // The defaults are page 1, flattening on and no dpi; load() applies them as it builds its load
    // options.
    m.def("load", &load, py::arg("path_or_bytes"), py::arg("page") = 1, py::arg("flatten") = true,
          py::arg("dpi") = py::none(), R"doc(Decodes an image file or encoded bytes.

The format is found from the content (JPEG, PNG, TIFF, BMP, GIF, PPM, PBM,
PDF, JPEG 2000, WebP),
never from the extension alone.

Args:
    path_or_bytes (str, os.PathLike, bytes, bytearray or memoryview): a file
        path or the encoded bytes.
    page (int): which page of a multi-page file (from 1).
    flatten (bool): composite a page with alpha onto white (True), or
        refuse PNG alpha (code 3) and drop TIFF alpha as the library does.
    dpi (float or None): rendering resolution of PDF pages (default 150).

Returns:
    Image: 1-, 8- or 24-bit as the file holds it.

Raises:
    QxError: a missing file (code 2), an unknown format (code 11), damaged
        data, a page past the last (code 8), more pixels than max_pixels().
    ValueError: bytes of more than 2 GB.

Example:
    >>> page = qxfolio.load("scan.tif", page=2)
    >>> page = qxfolio.load(open("scan.jpg", "rb").read())
)doc");
    // Buffers and paths follow load()'s rules, bufferSize's 2 GB check included.
    m.def("page_count", &pageCount, py::arg("path_or_bytes"), R"doc(The number of pages of an image file or encoded bytes.

Args:
    path_or_bytes (str, os.PathLike or bytes-like): as for load().

Returns:
    int: the page count; 0 when no format reads the input.

Raises:
    QxError: a file that cannot be opened.

Example:
    >>> pages = [qxfolio.load("scan.tif", page=p) for p in range(1, qxfolio.page_count("scan.tif") + 1)]
)doc");
    // Always copies: the new Image never shares the array's memory.
    m.def("from_array", &fromArray, py::arg("array"), R"doc(An Image holding a copy of a numpy array.

Args:
    array (numpy.ndarray): H x W uint8 (grey), H x W x 3 uint8 (RGB) or H x W
        bool (1-bit, True white); any strides (a copy is made).

Returns:
    Image: depth 8, 24 or 1.

Raises:
    TypeError: another dtype.
    ValueError: another shape, or a side of 0.

Example:
    >>> import numpy as np
    >>> img = qxfolio.from_array(np.full((100, 80), 255, dtype=np.uint8))
    >>> img.depth
    8
)doc");
    // The paths, size, jobs, flatten, pages and dpi arguments go straight to lbpFeatures and then
    // to qxpy::runFeatureBatch.
    m.def("lbp_features", &lbpFeatures, py::arg("paths"), py::arg("size") = 256, py::arg("jobs") = py::none(),
          py::arg("flatten") = true, py::arg("pages") = "first", py::arg("dpi") = py::none(),
          R"doc(LBP histograms of many image files on several threads.

Each file is loaded, brought to grey, resized to size x size and counted as
Image.lbp_histogram() does (the features lbpfeat and qxfolio lbp write).
A file that fails gives a row of zeros and an entry in errors; the rest go on.
The result does not depend on jobs.

Args:
    paths (sequence of str or os.PathLike): the image files.
    size (int): side of the square each image is resized to.
    jobs (int or None): worker threads; None for every core.
    flatten (bool): composite pages with alpha onto white.
    pages (str): "first" (one row per file) or "all" (one row per page of
        each file; the workers split pages).
    dpi (float or None): rendering resolution of PDF pages (default 150).

Returns:
    tuple: (matrix, errors), matrix an n x 256 int32 array in the order of
    paths, errors a list of (index, path, code, message) for each failure;
    with pages="all", (matrix, rows, errors) where rows lists the (path,
    page) of each row.

Raises:
    ValueError: jobs below 1.

Example:
    >>> X, errors = qxfolio.lbp_features(sorted(glob.glob("scans/*.jpg")), size=128)
    >>> for index, path, code, message in errors:
    ...     print(path, message)
)doc");
    // Bound directly to qxSetMaxImagePixels, so the limit is the library's own, shared by every
    // decoder in the process.
    m.def("set_max_pixels", &qxSetMaxImagePixels, py::arg("pixels"), R"doc(Sets the most pixels any decoder accepts.

A file whose header claims more raises QxError (code 13) before anything is
allocated, so a hostile file cannot exhaust memory. The default is 2**28.

Args:
    pixels (int): the new limit, for the whole process.

Example:
    >>> qxfolio.set_max_pixels(50_000_000)
)doc");
    m.def("max_pixels", &qxGetMaxImagePixels, R"doc(The most pixels any decoder accepts (see set_max_pixels).

Returns:
    int: the current limit.
)doc");

    // Each entry of qxpy::binders() has its second member called with the module, after the
    // bindings above are registered.
    for (const auto& entry : qxpy::binders()) entry.second(m);
}
