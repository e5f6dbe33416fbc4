// The trained-model classifier for Python: the C++ model behind
// qxfolio.Classifier (python/qxfolio/classify.py), with training and
// prediction run without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <string>
#include <vector>

#include "classifier/qxclassmodel.h"
#include "python/qxpybind.h"

namespace py = pybind11;

namespace {

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A copy of the rows, so the work can run without the GIL on memory
// Python cannot move or free meanwhile.
QxFeatureRows rowsOf(const Rows& x) {
    // Only the shape is checked here. The Rows type's forcecast has already turned any numeric
    // input into C-contiguous doubles, so the rows x cols values can be copied as one flat block.
    // An X with zero rows gives empty values.
    if (x.ndim() != 2) throw py::value_error("X must be a 2-d array (rows x features)");
    QxFeatureRows rows;
    rows.rows = static_cast<std::size_t>(x.shape(0));
    rows.cols = static_cast<std::size_t>(x.shape(1));
    rows.values.assign(x.data(), x.data() + rows.rows * rows.cols);
    return rows;
}

// Every step that reads a Python object (copying X, checking and copying y) comes before the GIL
// is released. qxTrain then works only on the C++ copies rows and classOf.
QxClassModel train(const Rows& x, const py::array_t<int32_t, py::array::c_style | py::array::forcecast>& classes,
                   const std::vector<std::string>& names, const std::string& kernel, double C, double gamma,
                   bool scale, bool probability) {
    const QxFeatureRows rows = rowsOf(x);
    // y must be one-dimensional with exactly one label per row: an X of shape (10, 256) needs a y
    // of shape (10,), and any other length raises ValueError before any training.
    if (classes.ndim() != 1 || static_cast<std::size_t>(classes.shape(0)) != rows.rows) {
        throw py::value_error("y must hold one label per row of X");
    }
    const std::vector<int32_t> classOf(classes.data(), classes.data() + rows.rows);
    QxTrainOptions options;
    options.kernel = kernel;
    options.C = C;
    options.gamma = gamma;
    options.scale = scale;
    options.probability = probability;
    // The release guard lives until the function returns, so qxTrain runs without the GIL and the
    // GIL is held again once the model is handed back to pybind11.
    py::gil_scoped_release release;
    return QxClassModel::qxTrain(rows, classOf, names, options);
}

// Copies X and then checks its column count against the model's feature length, passing "X" as the
// argument's name. predict and scores both go through here before doing any work.
QxFeatureRows checkedRows(const QxClassModel& m, const Rows& x) {
    QxFeatureRows rows = rowsOf(x);
    m.qxCheckFeatureLength(rows.cols, "X");
    return rows;
}

py::array_t<int32_t> predict(const QxClassModel& m, const Rows& x) {
    const QxFeatureRows rows = checkedRows(m, x);
    // The result array is allocated while the GIL is still held. Only the loop below, which fills
    // one class per row, runs without it.
    py::array_t<int32_t> out(static_cast<py::ssize_t>(rows.rows));
    int32_t* p = out.mutable_data();
    py::gil_scoped_release release;
    for (std::size_t r = 0; r < rows.rows; ++r) p[r] = m.qxPredict(rows.qxRow(r));
    return out;
}

py::array_t<double> scores(const QxClassModel& m, const Rows& x) {
    const QxFeatureRows rows = checkedRows(m, x);
    // One column per score name, so the matrix is rows x len(score_names).
    const std::size_t width = m.qxScoreNames().size();
    py::array_t<double> out({static_cast<py::ssize_t>(rows.rows), static_cast<py::ssize_t>(width)});
    double* p = out.mutable_data();
    py::gil_scoped_release release;
    // One buffer is reused for every row. The memcpy takes exactly width values from it, so it
    // relies on qxScores leaving at least that many in s.
    std::vector<double> s;
    for (std::size_t r = 0; r < rows.rows; ++r) {
        m.qxScores(rows.qxRow(r), s);
        std::memcpy(p + r * width, s.data(), width * sizeof(double));
    }
    return out;
}

QxClassModel load(const py::object& path) {
    // os.fspath accepts str or path-like objects. Resolving the name needs the GIL, so it is done
    // before reading the file without it.
    const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
    py::gil_scoped_release release;
    return QxClassModel::qxLoad(name);
}

void save(const QxClassModel& m, const py::object& path) {
    const std::string name = py::str(py::module_::import("os").attr("fspath")(path));
    py::gil_scoped_release release;
    m.qxSave(name);
}

// Returns a copy of the lower or upper scaling bounds, so Python gets a list that is independent
// of the model.
std::vector<double> scalingOf(const QxClassModel& m, bool high) {
    return high ? m.qxScaling().high : m.qxScaling().low;
}

const qxpy::QxPyBinder reg("classify", [](py::module_& m) {
    py::class_<QxClassModel>(m, "_ClassModel")
        .def_static("train", &train, py::arg("X"), py::arg("classes"), py::arg("names"), py::arg("kernel"),
                    py::arg("C"), py::arg("gamma"), py::arg("scale"), py::arg("probability"))
        .def_static("load", &load, py::arg("path"))
        .def_static("from_text", [](const std::string& text) { return QxClassModel::qxFromText(text, "<text>"); })
        .def("predict", &predict, py::arg("X"))
        .def("scores", &scores, py::arg("X"))
        .def("save", &save, py::arg("path"))
        .def("to_text", &QxClassModel::qxToText)
        .def_property_readonly("class_names", &QxClassModel::qxClassNames)
        .def_property_readonly("score_names", &QxClassModel::qxScoreNames)
        .def_property("label_kind", &QxClassModel::qxLabelKind, &QxClassModel::qxSetLabelKind)
        .def_property("features", &QxClassModel::qxFeatures, &QxClassModel::qxSetFeatures)
        .def_property_readonly("feature_length", &QxClassModel::qxFeatureLength)
        .def_property_readonly("kernel", &QxClassModel::qxKernel)
        .def_property_readonly("C", &QxClassModel::qxC)
        .def_property_readonly("gamma", &QxClassModel::qxGamma)
        .def_property_readonly("probability", &QxClassModel::qxProbability)
        .def_property_readonly("scaled", [](const QxClassModel& c) { return c.qxScaling().qxEnabled(); })
        .def_property_readonly("scale_min", [](const QxClassModel& c) { return scalingOf(c, false); })
        .def_property_readonly("scale_max", [](const QxClassModel& c) { return scalingOf(c, true); });
});

}  // namespace
