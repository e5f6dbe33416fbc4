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
#include "python/qxpybind.h"

namespace py = pybind11;

namespace {

// Encoded input: a path (str or os.PathLike) or a bytes-like object.
struct Source {
    std::string path;
    std::string bytes;
    bool isBuffer = false;
};

Source sourceOf(const py::object& pathOrBytes) {
    Source source;
    if (py::isinstance<py::bytes>(pathOrBytes) || py::isinstance<py::bytearray>(pathOrBytes) ||
        py::isinstance<py::memoryview>(pathOrBytes)) {
        // One copy, so the decoder can run without the GIL on stable memory.
        const auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromObject(pathOrBytes.ptr()));
        if (!bytes) throw py::error_already_set();
        source.bytes = std::string(bytes);
        source.isBuffer = true;
    } else {
        source.path = py::str(py::module_::import("os").attr("fspath")(pathOrBytes));
    }
    return source;
}

int32_t bufferSize(const std::string& bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw py::value_error("encoded image larger than 2 GB");
    }
    return static_cast<int32_t>(bytes.size());
}

const unsigned char* bufferData(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The load options of this thread with the rendering resolution given, if any.
QxLoadOptions optionsWithDpi(const py::object& dpi) {
    QxLoadOptions options = qxGetLoadOptions();
    if (!dpi.is_none()) {
        options.dpi = dpi.cast<double>();
        if (!(options.dpi > 0.0) || !std::isfinite(options.dpi)) throw py::value_error("dpi must be positive");
    }
    return options;
}

QxImage load(const py::object& pathOrBytes, int32_t page, const py::object& dpi) {
    const Source source = sourceOf(pathOrBytes);
    const QxLoadOptions options = optionsWithDpi(dpi);
    py::gil_scoped_release release;
    const QxLoadOptionsScope scope(options);
    const QxImageFactory& factory = *QxImageFactory::qxGetInstance();
    if (source.isBuffer) {
        const int32_t size = bufferSize(source.bytes);
        if (page == 1) return factory.qxLoadImage(bufferData(source.bytes), size, nullptr);
        return factory.qxLoadImageAtPage(bufferData(source.bytes), size, page);
    }
    if (page == 1) return factory.qxLoadImage(source.path.c_str(), nullptr);
    return factory.qxLoadImageAtPage(source.path.c_str(), page);
}

int32_t pageCount(const py::object& pathOrBytes) {
    const Source source = sourceOf(pathOrBytes);
    py::gil_scoped_release release;
    const QxImageFactory& factory = *QxImageFactory::qxGetInstance();
    if (source.isBuffer) {
        return factory.qxGetTotalPages(bufferData(source.bytes), bufferSize(source.bytes));
    }
    return factory.qxGetTotalPages(source.path.c_str());
}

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

py::array toArray(py::object self) {
    QxImage& image = self.cast<QxImage&>();
    requireData(image);
    if (image.qxGetDepth() != 1) {
        // A view whose base keeps the image alive.
        const py::buffer_info info = pixelBuffer(image);
        return py::array(py::dtype("uint8"), info.shape, info.strides, info.ptr, self);
    }
    const int32_t h = image.qxGetHeight();
    const int32_t w = image.qxGetWidth();
    py::array_t<bool> bits({h, w});
    auto out = bits.mutable_unchecked<2>();
    for (int32_t y = 0; y < h; ++y) {
        const unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
        for (int32_t x = 0; x < w; ++x) out(y, x) = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
    }
    return std::move(bits);
}

QxImage fromArray(const py::array& array) {
    if (array.dtype().is(py::dtype::of<bool>()) && array.ndim() == 2) {
        const auto a = array.cast<py::array_t<bool, py::array::c_style | py::array::forcecast>>();
        const int32_t h = static_cast<int32_t>(a.shape(0));
        const int32_t w = static_cast<int32_t>(a.shape(1));
        QxImage image = QxImage::qxCreateForOverwrite(w, h, 1);
        const auto in = a.unchecked<2>();
        for (int32_t y = 0; y < h; ++y) {
            unsigned char* row = image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes();
            std::memset(row, 0, static_cast<std::size_t>(image.qxGetRowBytes()));
            for (int32_t x = 0; x < w; ++x) {
                if (in(y, x)) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
            }
        }
        return image;
    }
    if (!array.dtype().is(py::dtype::of<uint8_t>())) {
        throw py::type_error("from_array needs a uint8 array (or a 2-D bool array for 1-bit)");
    }
    const bool grey = array.ndim() == 2;
    if (!grey && !(array.ndim() == 3 && array.shape(2) == 3)) {
        throw py::value_error("from_array needs H x W (grey) or H x W x 3 (colour)");
    }
    if (array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX || array.shape(0) == 0 ||
        array.shape(1) == 0) {
        throw py::value_error("from_array needs sides between 1 and 2^31 - 1");
    }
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

QxImage grey(const QxImage& image) {
    switch (image.qxGetDepth()) {
        case 24: return QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        case 1: return QxBitsPerPixelConverter::qxBinary2Gray(image);
        default: return image;
    }
}

QxImage binarize(const QxImage& image, const std::string& method, double k, bool globalStats,
                 py::object threshold, py::object percent) {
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
    static const std::map<std::string, int32_t> kMethods = {
        {"niblack", QX_NIBLACK}, {"sauvola", QX_SAUVOLA}, {"wolf", QX_WOLF_JOLION}, {"modified", QX_MODIFIED_NIBLACK}};
    const auto found = kMethods.find(method);
    if (found == kMethods.end()) {
        throw py::value_error("binarize: method must be niblack, sauvola, wolf or modified, not '" + method + "'");
    }
    py::gil_scoped_release release;
    return QxBitsPerPixelConverter::qxDownscaleGray2Binary_niblack(image, found->second, k, globalStats);
}

py::array_t<int32_t> lbpHistogram(const QxImage& image) {
    std::vector<int32_t> histogram;
    {
        py::gil_scoped_release release;
        histogram = QxLBPExtractor().qxComputeHistogram(image);
    }
    py::array_t<int32_t> out(256);
    std::memcpy(out.mutable_data(), histogram.data(), 256 * sizeof(int32_t));
    return out;
}

py::tuple lbpFeatures(const std::vector<py::object>& inputs, int32_t size, py::object jobs, const std::string& pages,
                      const py::object& dpi) {
    if (pages != "first" && pages != "all") throw py::value_error("pages must be 'first' or 'all', not '" + pages + "'");
    const bool allPages = pages == "all";
    const QxLoadOptions options = optionsWithDpi(dpi);
    std::vector<std::string> files;
    files.reserve(inputs.size());
    const py::object fspath = py::module_::import("os").attr("fspath");
    for (const py::object& input : inputs) files.push_back(py::str(fspath(input)));
    // One row per page with pages="all" (counted before the run, so the
    // workers split pages); else one per file, loaded as before.
    std::vector<QxLBPItem> items;
    {
        py::gil_scoped_release release;
        for (const std::string& file : files) {
            const int32_t count = allPages ? QxLBPBatch::qxPagesOf(file) : 1;
            for (int32_t page = 1; page <= count; ++page) items.push_back({file, allPages ? page : 0});
        }
    }
    std::vector<std::string> paths;
    for (const QxLBPItem& item : items) paths.push_back(item.path);
    const int32_t threads = jobs.is_none() ? static_cast<int32_t>(std::thread::hardware_concurrency())
                                           : jobs.cast<int32_t>();
    if (!jobs.is_none() && threads < 1) throw py::value_error("jobs must be at least 1 (or None for every core)");

    py::array_t<int32_t> matrix({static_cast<py::ssize_t>(paths.size()), py::ssize_t(256)});
    int32_t* out = matrix.mutable_data();
    std::memset(out, 0, paths.size() * 256 * sizeof(int32_t));
    struct Failure {
        std::size_t index;
        int32_t code;
        std::string message;
    };
    std::vector<Failure> failures;
    {
        py::gil_scoped_release release;
        const QxLoadOptionsScope scope(options);
        QxLBPBatch::qxRun(items, size, threads, [&](std::size_t i, QxLBPResult& result) {
            if (result.qxOk()) {
                std::memcpy(out + i * 256, result.histogram.data(), 256 * sizeof(int32_t));
            } else {
                failures.push_back({i, result.code, std::move(result.error)});
            }
        });
    }
    py::list errors;
    for (const Failure& f : failures) errors.append(py::make_tuple(f.index, paths[f.index], f.code, f.message));
    if (!allPages) return py::make_tuple(matrix, errors);
    py::list rows;
    for (const QxLBPItem& item : items) rows.append(py::make_tuple(item.path, item.page));
    return py::make_tuple(matrix, rows, errors);
}

}  // namespace

PYBIND11_MODULE(_qxfolio, m) {
    m.doc() = "Document images as numpy arrays, binarization and LBP texture features.";

    static py::exception<QxException> qxError(m, "QxError");
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const QxException& e) {
            const auto type = py::reinterpret_borrow<py::object>(qxError.ptr());
            py::object error = type(py::str(e.qxGetMessage()));
            error.attr("code") = e.qxGetCode();
            error.attr("message") = e.qxGetMessage();
            PyErr_SetObject(qxError.ptr(), error.ptr());
        }
    });

    py::class_<QxImage>(m, "Image", py::buffer_protocol())
        .def_buffer(&pixelBuffer)
        .def_property_readonly("width", &QxImage::qxGetWidth)
        .def_property_readonly("height", &QxImage::qxGetHeight)
        .def_property_readonly("depth", &QxImage::qxGetDepth)
        .def_property_readonly("resolution", [](const QxImage& image) {
            return py::make_tuple(image.qxGetXResolution(), image.qxGetYResolution());
        })
        .def_property_readonly("resolution_in_inches", &QxImage::qxIsResolutionInInches)
        .def_property_readonly("warning", &QxImage::qxGetWarning)
        .def("to_array", &toArray)
        .def("save", [](const QxImage& image, const py::object& path) {
            const std::string p = py::str(py::module_::import("os").attr("fspath")(path));
            py::gil_scoped_release release;
            image.qxSaveImage(p.c_str());
        }, py::arg("path"))
        .def("grey", &grey, py::call_guard<py::gil_scoped_release>())
        .def("resize", [](const QxImage& image, int32_t w, int32_t h) { return image.qxResizeImage(w, h); },
             py::arg("width"), py::arg("height"), py::call_guard<py::gil_scoped_release>())
        .def("binarize", &binarize, py::arg("method") = "sauvola", py::arg("k") = -0.5,
             py::arg("global_stats") = true, py::arg("threshold") = py::none(),
             py::arg("percent") = py::none())
        .def("erode", [](const QxImage& image, int32_t n) { return QxMorphology::qxErode(image, n); },
             py::arg("iterations") = 1, py::call_guard<py::gil_scoped_release>())
        .def("dilate", [](const QxImage& image, int32_t n) { return QxMorphology::qxDilate(image, n); },
             py::arg("iterations") = 1, py::call_guard<py::gil_scoped_release>())
        .def("lbp_histogram", &lbpHistogram)
        .def("copy", [](const QxImage& image) { return QxImage(image); })
        .def("__repr__", [](const QxImage& image) {
            return "<qxfolio.Image " + std::to_string(image.qxGetWidth()) + "x" +
                   std::to_string(image.qxGetHeight()) + " depth " + std::to_string(image.qxGetDepth()) + ">";
        });

    m.def("load", &load, py::arg("path_or_bytes"), py::arg("page") = 1, py::arg("dpi") = py::none());
    m.def("page_count", &pageCount, py::arg("path_or_bytes"));
    m.def("from_array", &fromArray, py::arg("array"));
    m.def("lbp_features", &lbpFeatures, py::arg("paths"), py::arg("size") = 256, py::arg("jobs") = py::none(),
          py::arg("pages") = "first", py::arg("dpi") = py::none());
    m.def("set_max_pixels", &qxSetMaxImagePixels, py::arg("pixels"));
    m.def("max_pixels", &qxGetMaxImagePixels);

    for (const auto& entry : qxpy::binders()) entry.second(m);
}
