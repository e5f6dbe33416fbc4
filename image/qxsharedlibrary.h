#ifndef QX_IMAGE_QXSHAREDLIBRARY_H
#define QX_IMAGE_QXSHAREDLIBRARY_H

#include <mutex>
#include <string>

/// A system library opened the first time one of its functions is called,
/// not when the program starts.
///
/// Every shared library a program links costs its start: the loader maps
/// it, relocates it and pages it in, and the codecs pull in more of their
/// own (libtiff alone brings five compressors). A page run that only meets
/// JPEGs would pay that on every start; the codec libraries are therefore
/// reached through small forwarding functions (imageio/qx*symbols.cpp,
/// classifier/qx*symbols.cpp) that open their library through this class
/// on first use.
///
/// Notes:
///  (1) The library is opened once per process, by whichever thread gets
///      there first; later calls only look up symbols.
///  (2) A library or symbol that cannot be found throws a QxException of
///      code 2 naming the library, what needs it and the loader's reason,
///      each time it is asked for: nothing is cached for a failure.
///  (3) The library is never closed: functions and data it hands out may
///      live until the process ends.
class QxSharedLibrary {
public:
    /// `soname`: the name the system's loader knows ("libtiff.so.6");
    /// `purpose`: what needs it, for messages ("TIFF images").
    QxSharedLibrary(const char* soname, const char* purpose) noexcept : soname(soname), purpose(purpose) {}
    QxSharedLibrary(const QxSharedLibrary&) = delete;
    QxSharedLibrary& operator=(const QxSharedLibrary&) = delete;

    /// The address of the function `name`, opening the library first if
    /// needed. Never null: a missing one throws.
    void* qxSymbol(const char* name);

    const char* qxGetName() const { return soname; }

private:
    void* openedHandle();

    const char* soname;
    const char* purpose;
    std::mutex opening;
    void* handle = nullptr;
};

/// Defines `QxSharedLibrary& accessor()` in an anonymous namespace: the
/// library `soname`, created on the first call.
#define QX_DEFINE_SHARED_LIBRARY(accessor, soname, purpose)    \
    namespace {                                                \
    QxSharedLibrary& accessor() {                              \
        static QxSharedLibrary library((soname), (purpose));   \
        return library;                                        \
    }                                                          \
    }

/// Defines the C function `name` of a library's header, with its declared
/// type, as a call through the library `library` (a QxSharedLibrary&
/// expression). The header's declaration is in scope, so a parameter list
/// that does not match it fails to compile. `params` and `args` are the
/// parenthesised parameter declarations and the names passed on.
#define QX_FORWARD_SYMBOL(library, ret, name, params, args)                                  \
    extern "C" ret name params {                                                          \
        static const auto real = reinterpret_cast<decltype(&name)>((library).qxSymbol(#name)); \
        return real args;                                                                  \
    }

#endif
