// The messages of the Python module: the library's log kept off the
// interpreter's output, and unreadable files raised as OSErrors.
#include "python/qxpy_errors.h"

#include <Python.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "image/qxexception.h"
#include "image/qxlogger.h"
#include "imageio/qxusermessage.h"
#include "python/qxpybind.h"

namespace py = pybind11;

namespace qxpy {

void rethrowForPath(const std::string& path) {
    try {
        throw;
    } catch (const QxException& e) {
        const int error = qxFileReadError(path);
        if (error != 0) throw UnreadableFile{e.qxGetCode(), e.qxGetMessage(), error, path};
        throw;
    }
}

}  // namespace qxpy

namespace {

// Subclasses of QxError and an OSError: `except QxError` and `except
// FileNotFoundError` both catch a missing file.
PyObject* newErrorClass(const char* name, PyObject* qxError, PyObject* osError) {
    py::tuple bases = py::make_tuple(py::handle(qxError), py::handle(osError));
    PyObject* type = PyErr_NewException(name, bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    return type;
}

const qxpy::QxPyBinder reg("errors", [](py::module_& m) {
    // Results (arrays, return values) are what a caller reads; the
    // library's notes and its repeats of failures that arrive as
    // exceptions anyway would only clutter the interpreter's output. If
    // switched on, they go to standard error.
    QxLogger::qxGetInstance()->qxSetLogType(1);
    QxLogger::qxGetInstance()->qxSetLogLevel(4);

    PyObject* qxError = m.attr("QxError").ptr();
    static PyObject* notFound = newErrorClass("qxfolio.QxFileNotFoundError", qxError, PyExc_FileNotFoundError);
    static PyObject* unreadable = newErrorClass("qxfolio.QxFileError", qxError, PyExc_OSError);
    m.attr("QxFileNotFoundError") = py::handle(notFound);
    m.attr("QxFileError") = py::handle(unreadable);

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const qxpy::UnreadableFile& f) {
            // OSError's own arguments: errno, the system's text, the file;
            // str() gives "[Errno 2] No such file or directory: 'x.png'".
            const auto type = py::reinterpret_borrow<py::object>(f.error == ENOENT ? notFound : unreadable);
            py::object error = type(f.error, std::strerror(f.error), f.path);
            error.attr("code") = f.code;
            error.attr("message") = f.message;
            PyErr_SetObject(type.ptr(), error.ptr());
        }
    });
});

}  // namespace
