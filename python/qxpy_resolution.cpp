// Image.resolution_known: whether the file gave a resolution in dots per
// inch (or centimetres), so callers can tell it from a format's default.
#include <pybind11/pybind11.h>

#include "image/qximage.h"
#include "qxpybind.h"

namespace py = pybind11;

namespace {
const qxpy::QxPyBinder reg("resolution", [](py::module_& m) {
    auto image = py::reinterpret_borrow<py::class_<QxImage>>(m.attr("Image"));
    image.def_property_readonly("resolution_known", &QxImage::qxIsResolutionKnown,
                                "False when the file gave no resolution in an absolute unit (GIF, PNM, PNG "
                                "without pHYs, JPEG density unit 0, TIFF without its tags): `resolution` then "
                                "holds the format's default.");
});
}  // namespace
