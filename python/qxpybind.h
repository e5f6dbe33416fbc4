#ifndef QX_PYTHON_QXPYBIND_H
#define QX_PYTHON_QXPYBIND_H

// Bindings of the Python module live in several source files; each file
// registers one binder with a static QxPyBinder, and the module's init runs
// them all in name order after the core types (Image, QxError) exist, so a
// new file adds functions without editing the module's init.

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <string>

namespace qxpy {

using Binder = std::function<void(pybind11::module_&)>;

/// The binders by name; a function-local map, so registration from static
/// initialisers of other files never meets an unconstructed table.
inline std::map<std::string, Binder>& binders() {
    static std::map<std::string, Binder> table;
    return table;
}

struct QxPyBinder {
    QxPyBinder(const std::string& name, Binder bind) { binders()[name] = std::move(bind); }
};

}  // namespace qxpy

#endif
