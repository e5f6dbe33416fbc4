#ifndef QX_PYTHON_QXPY_BATCH_H
#define QX_PYTHON_QXPY_BATCH_H

// The feature batches of the module (the basic histogram and the circular
// LBP settings): the same inputs, page expansion, threads, load options and
// result shape, whatever the features.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "features/qxlbpbatch.h"
#include "imageio/qxloadoptions.h"

namespace qxpy {

/// The load options of this thread with the rendering resolution given, if any.
inline QxLoadOptions optionsWithDpi(const pybind11::object& dpi) {
    QxLoadOptions options = qxGetLoadOptions();
    if (!dpi.is_none()) {
        options.dpi = dpi.cast<double>();
        if (!(options.dpi > 0.0) || !std::isfinite(options.dpi)) throw pybind11::value_error("dpi must be positive");
    }
    return options;
}

/// Runs `run(items, threads, deliver)` over the paths (one item per file,
/// or per page with pages="all", counted before the run so the workers
/// split pages) without the GIL, under the caller's load options. Row i of
/// the (items x width) matrix takes `row(result)` of item i; failed items
/// keep zeros. Returns (matrix, errors), or (matrix, rows, errors) with
/// pages="all", errors as (index, path, code, message).
template <typename T, typename Run, typename Row>
pybind11::tuple runFeatureBatch(const std::vector<pybind11::object>& inputs, std::size_t width,
                                const pybind11::object& jobs, bool flatten, const std::string& pages,
                                const pybind11::object& dpi, const Run& run, const Row& row) {
    namespace py = pybind11;
    if (pages != "first" && pages != "all") throw py::value_error("pages must be 'first' or 'all', not '" + pages + "'");
    const bool allPages = pages == "all";
    QxLoadOptions options = optionsWithDpi(dpi);
    options.flattenAlpha = flatten;
    const int32_t threads = jobs.is_none() ? static_cast<int32_t>(std::thread::hardware_concurrency())
                                           : jobs.cast<int32_t>();
    if (!jobs.is_none() && threads < 1) throw py::value_error("jobs must be at least 1 (or None for every core)");
    std::vector<std::string> files;
    files.reserve(inputs.size());
    const py::object fspath = py::module_::import("os").attr("fspath");
    for (const py::object& input : inputs) files.push_back(py::str(fspath(input)));
    std::vector<QxLBPItem> items;
    {
        py::gil_scoped_release release;
        for (const std::string& file : files) {
            const int32_t count = allPages ? QxLBPBatch::qxPagesOf(file) : 1;
            for (int32_t page = 1; page <= count; ++page) items.push_back({file, allPages ? page : 0});
        }
    }

    py::array_t<T> matrix({static_cast<py::ssize_t>(items.size()), static_cast<py::ssize_t>(width)});
    T* out = matrix.mutable_data();
    std::fill(out, out + items.size() * width, T(0));
    struct Failure {
        std::size_t index;
        int32_t code;
        std::string message;
    };
    std::vector<Failure> failures;
    {
        py::gil_scoped_release release;
        const QxLoadOptionsScope scope(options);  // the workers take the caller's options
        run(items, threads, [&](std::size_t i, QxLBPResult& result) {
            if (result.qxOk()) {
                const auto& values = row(result);
                std::copy(values.begin(), values.end(), out + i * width);
            } else {
                failures.push_back({i, result.code, std::move(result.error)});
            }
        });
    }
    py::list errors;
    for (const Failure& f : failures) errors.append(py::make_tuple(f.index, items[f.index].path, f.code, f.message));
    if (!allPages) return py::make_tuple(matrix, errors);
    py::list rows;
    for (const QxLBPItem& item : items) rows.append(py::make_tuple(item.path, item.page));
    return py::make_tuple(matrix, rows, errors);
}

}  // namespace qxpy

#endif
