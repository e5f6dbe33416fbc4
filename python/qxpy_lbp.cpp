// Circular LBP in Python: per-pixel codes, histograms of one image and the
// settings-driven feature run over many files.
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
#include "features/qxlbpbatch.h"
#include "features/qxlbpcircular.h"
#include "features/qxlbpextractor.h"
#include "features/qxlbpsettings.h"
#include "image/qxexception.h"
#include "image/qximage.h"
#include "imageio/qxloadoptions.h"
#include "python/qxpy_batch.h"
#include "python/qxpybind.h"

namespace py = pybind11;

namespace {

// Runs `f`, turning the library's refusals of an argument (code 7) into
// ValueError as Python callers expect; other failures stay QxError.
template <typename F>
auto checkedArguments(const F& f) -> decltype(f()) {
    // The return type follows f, so a wrapped call yields its own result unchanged. Any other
    // QxException code is rethrown as it is.
    try {
        return f();
    } catch (const QxException& e) {
        if (e.qxGetCode() == 7) throw py::value_error(e.qxGetMessage());
        throw;
    }
}

// A 2-D uint8 array (C-contiguous copy only when needed) or an Image, as 8-bit grey.
QxImage greyImage(const py::object& source) {
    // An Image of 24 bits is converted from colour to grey and one of 1 bit from binary to grey.
    // Any other depth is returned as it stands.
    if (py::isinstance<QxImage>(source)) {
        const QxImage& image = source.cast<const QxImage&>();
        if (image.qxGetData() == nullptr) throw py::value_error("the image has no pixels");
        if (image.qxGetDepth() == 24) return QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        if (image.qxGetDepth() == 1) return QxBitsPerPixelConverter::qxBinary2Gray(image);
        return image;
    }
    // ensure gives a null handle for objects that cannot become arrays, so those fall into the
    // same ValueError as arrays that are not 2-D.
    const py::array array = py::array::ensure(source);
    if (!array || array.ndim() != 2) throw py::value_error("needs a 2-D grey array (H x W) or an Image");
    // The dtype must already be uint8. A float or int16 array raises TypeError instead of being
    // cast, so forcecast below can only change the memory layout.
    if (!array.dtype().is(py::dtype::of<uint8_t>())) throw py::type_error("needs a uint8 array");
    // Sides are bounded to the int32 range because the image's width and height are int32. Empty
    // arrays are refused.
    if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > INT32_MAX || array.shape(1) > INT32_MAX) {
        throw py::value_error("needs sides between 1 and 2^31 - 1");
    }
    const auto a = array.cast<py::array_t<uint8_t, py::array::c_style | py::array::forcecast>>();
    const int32_t h = static_cast<int32_t>(a.shape(0));
    const int32_t w = static_cast<int32_t>(a.shape(1));
    // The buffer is filled below, row by row. A row of the image may hold more than w bytes, so
    // each row is copied to its own qxGetRowBytes offset instead of in one block.
    QxImage image = QxImage::qxCreateForOverwrite(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(image.qxGetData() + static_cast<std::size_t>(y) * image.qxGetRowBytes(), a.data(y, 0),
                    static_cast<std::size_t>(w));
    }
    return image;
}

py::object lbpCodes(const py::object& source, int32_t points, double radius, const std::string& method) {
    const QxImage image = greyImage(source);
    // The method name is parsed before any output is allocated, so a bad name raises ValueError at
    // no cost.
    const QxLBPCircular::Method m = checkedArguments([&] { return QxLBPCircular::qxMethod(method); });
    const py::ssize_t h = image.qxGetHeight();
    const py::ssize_t w = image.qxGetWidth();
    // The variance method yields float64 values; every other method yields uint32 codes of the
    // same H x W shape.
    if (m == QxLBPCircular::QX_LBP_VAR) {
        py::array_t<double> out({h, w});
        double* data = out.mutable_data();
        checkedArguments([&] {
            // The guard is destroyed when the lambda exits, which is before checkedArguments'
            // catch block runs. The GIL is therefore held again when a refused argument becomes a
            // ValueError.
            py::gil_scoped_release release;
            QxLBPCircular::qxVariance(image.qxGetData(), image.qxGetHeight(), image.qxGetWidth(),
                                      image.qxGetRowBytes(), points, radius, data);
            return 0;
        });
        // std::move converts the typed array into the py::object return type without a copy of the
        // pixels.
        return std::move(out);
    }
    py::array_t<uint32_t> out({h, w});
    uint32_t* data = out.mutable_data();
    checkedArguments([&] {
        py::gil_scoped_release release;
        QxLBPCircular::qxCodes(image.qxGetData(), image.qxGetHeight(), image.qxGetWidth(), image.qxGetRowBytes(),
                               points, radius, m, data);
        return 0;
    });
    return std::move(out);
}

// Python's shortest round-trip form of a real.
std::string realText(const py::handle& value) { return py::str(py::repr(py::float_(py::reinterpret_borrow<py::object>(value)))); }

// The keyword options as the command line's texts; None means not given.
std::map<std::string, std::string> optionTexts(const py::object& method, const py::object& points,
                                               const py::object& radius, const py::object& scales,
                                               const py::object& grid, const py::object& normalize,
                                               const py::object& varBins, const py::object& varRange) {
    // Keys are the command line's option names, such as var-bins and var-range. An option left as
    // None gets no key at all, so the settings parser uses its own default for it.
    std::map<std::string, std::string> options;
    if (!method.is_none()) options["method"] = method.cast<std::string>();
    if (!points.is_none()) options["points"] = std::to_string(points.cast<int64_t>());
    if (!radius.is_none()) options["radius"] = realText(radius);
    if (!scales.is_none()) {
        // A string is passed through unchecked. An iterable of pairs is joined instead: [(8, 1),
        // (16, 2.5)] becomes "8:1.0,16:2.5".
        if (py::isinstance<py::str>(scales)) {
            options["scales"] = scales.cast<std::string>();
        } else {
            std::string text;
            for (const py::handle pair : scales) {
                const py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(pair));
                if (t.size() != 2) throw py::value_error("scales must be (P, R) pairs or a 'P:R,P:R' string");
                if (!text.empty()) text += ',';
                text += std::to_string(t[0].cast<int64_t>()) + ":" + realText(t[1]);
            }
            // An empty iterable would leave no scale, so it is refused here instead of being sent
            // as an empty option.
            if (text.empty()) throw py::value_error("scales must name at least one (P, R) pair");
            options["scales"] = text;
        }
    }
    if (!grid.is_none()) {
        if (py::isinstance<py::str>(grid)) {
            options["grid"] = grid.cast<std::string>();
        } else {
            // A pair (2, 3) becomes "2x3". Anything that is not a string must convert to a
            // two-item tuple.
            const py::tuple t = py::tuple(grid);
            if (t.size() != 2) throw py::value_error("grid must be a (columns, rows) pair or 'GxH'");
            options["grid"] = std::to_string(t[0].cast<int64_t>()) + "x" + std::to_string(t[1].cast<int64_t>());
        }
    }
    if (!normalize.is_none()) {
        // The bool test comes first, so True maps to "l1" and False to "none" instead of going
        // through the string cast.
        if (py::isinstance<py::bool_>(normalize)) {
            options["normalize"] = normalize.cast<bool>() ? "l1" : "none";
        } else {
            options["normalize"] = normalize.cast<std::string>();
        }
    }
    if (!varBins.is_none()) options["var-bins"] = std::to_string(varBins.cast<int64_t>());
    if (!varRange.is_none()) {
        const py::tuple t = py::tuple(varRange);
        if (t.size() != 2) throw py::value_error("var_range must be a (low, high) pair");
        // A pair such as (0, 1) becomes "0.0:1.0".
        options["var-range"] = realText(t[0]) + ":" + realText(t[1]);
    }
    return options;
}

// Settings text that does not parse raises ValueError (library code 7). lbp_feature_length and the
// batch run both depend on this.
QxLBPSettings settingsFromLine(const std::string& line) {
    return checkedArguments([&] { return QxLBPSettings::qxParseLine(line); });
}

py::array_t<double> toArray(const std::vector<double>& values) {
    py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
    // An empty vector skips the memcpy and gives a zero-length array.
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
    return out;
}

py::array_t<double> lbpHistogram(const py::object& source, const py::object& method, const py::object& points,
                                 const py::object& radius, const py::object& scales, const py::object& grid,
                                 const py::object& normalize, const py::object& varBins,
                                 const py::object& varRange) {
    // The histogram runs at the image's own size. The larger side is passed as the size the
    // settings are derived from.
    const QxImage image = greyImage(source);
    auto options = optionTexts(method, points, radius, scales, grid, normalize, varBins, varRange);
    // With no keyword given, the uniform method is chosen so that the circular defaults apply
    // instead of the basic histogram.
    if (options.empty()) options["method"] = "uniform";  // the circular defaults
    const QxLBPSettings settings = checkedArguments([&] {
        return QxLBPSettings::qxFromOptions(options, std::max(image.qxGetWidth(), image.qxGetHeight()));
    });
    std::vector<double> values;
    {
        py::gil_scoped_release release;
        values = checkedArguments([&] {
            // Basic settings fall back to the 3x3 extractor. Its integer counts are widened to
            // doubles, so both branches return the same float64 vector type.
            if (!settings.qxIsBasic()) return QxLBPCircular::qxFeatures(image, settings);
            const std::vector<int32_t> counts = QxLBPExtractor().qxComputeHistogram(image);
            return std::vector<double>(counts.begin(), counts.end());
        });
    }
    return toArray(values);
}

py::tuple featuresWithSettings(const std::vector<py::object>& inputs, const std::string& line, py::object jobs,
                               bool flatten, const std::string& pages, const py::object& dpi) {
    // The settings are parsed once, before any file is listed. Their feature length fixes the
    // width of every row of the result matrix.
    const QxLBPSettings settings = settingsFromLine(line);
    return qxpy::runFeatureBatch<double>(
        inputs, settings.qxFeatureLength(), jobs, flatten, pages, dpi,
        [&settings](const std::vector<QxLBPItem>& items, int32_t threads, const QxLBPBatch::Deliver& deliver) {
            QxLBPBatch::qxRun(items, settings, threads, deliver);
        },
        [](const QxLBPResult& result) -> const std::vector<double>& { return result.features; });
}

std::string settingsLine(int32_t size, const py::object& method, const py::object& points, const py::object& radius,
                         const py::object& scales, const py::object& grid, const py::object& normalize,
                         const py::object& varBins, const py::object& varRange) {
    // Unlike lbp_histogram, an empty option set is not given a method here; qxFromOptions gets the
    // options exactly as written, with size as the image side.
    const auto options = optionTexts(method, points, radius, scales, grid, normalize, varBins, varRange);
    return checkedArguments([&] { return QxLBPSettings::qxFromOptions(options, size).qxToLine(); });
}

}  // namespace

// Registers the LBP functions under "lbp". Every option of lbp_histogram and lbp_settings is
// keyword-only and defaults to None, meaning not given.
static qxpy::QxPyBinder reg("lbp", [](py::module_& m) {
    const auto none = py::none();
    m.def("lbp_codes", &lbpCodes, py::arg("image"), py::arg("P"), py::arg("R"), py::arg("method") = "default",
          "Per-pixel circular LBP codes (uint32), or float64 variances for method 'var'.");
    m.def("lbp_histogram", &lbpHistogram, py::arg("image"), py::kw_only(), py::arg("method") = none,
          py::arg("points") = none, py::arg("radius") = none, py::arg("scales") = none, py::arg("grid") = none,
          py::arg("normalize") = none, py::arg("var_bins") = none, py::arg("var_range") = none,
          "Circular LBP histograms of one grey image (no resizing), float64.");
    m.def("lbp_settings", &settingsLine, py::arg("size") = 256, py::kw_only(), py::arg("method") = none,
          py::arg("points") = none, py::arg("radius") = none, py::arg("scales") = none, py::arg("grid") = none,
          py::arg("normalize") = none, py::arg("var_bins") = none, py::arg("var_range") = none,
          "The one-line form of feature settings, as the first line of a matrix file names them.");
    m.def("lbp_feature_length", [](const std::string& line) { return settingsFromLine(line).qxFeatureLength(); },
          py::arg("settings"), R"doc(The number of values one image gets under feature settings.

Args:
    settings (str): the one-line form lbp_settings() returns (a leading
        "# lbp " is accepted).

Returns:
    int: 256 for the 3x3 histogram; for circular LBP the bins of each scale
    times the grid's cells.

Raises:
    ValueError: settings that do not parse.

Example:
    >>> qxfolio.lbp_feature_length(qxfolio.lbp_settings(scales="8:1,16:2", grid=(2, 2)))
    112
)doc");
    // This batch entry is private. By default it flattens alpha, reads only the first page and
    // keeps the caller's rendering resolution.
    m.def("_lbp_features_settings", &featuresWithSettings, py::arg("paths"), py::arg("settings"),
          py::arg("jobs") = none, py::arg("flatten") = true, py::arg("pages") = "first", py::arg("dpi") = none);
});
