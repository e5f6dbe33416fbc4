// The versions qxfolio reports with --version. Header macros give what the
// program was compiled against; the runtime calls give what the dynamic
// loader actually found, which is what differs on a broken installation.
#include "tools/qxfolio/qxversion.h"

#include <cstdio>

#include <jpeglib.h>
#include <libsvm/svm.h>
#include <png.h>
#include <tiffvers.h>
#include <tiffio.h>
#include <zlib.h>

#include "image/qxexception.h"
#include "image/qxsharedlibrary.h"

#ifndef QX_VERSION
#define QX_VERSION "unknown"
#endif

#define QX_STRINGIZE_(x) #x
#define QX_STRINGIZE(x) QX_STRINGIZE_(x)

namespace qxcli {
namespace {

// "built B" or "built B, loaded L" when the two differ.
std::string builtAndLoaded(const std::string& name, const std::string& built, const std::string& loaded) {
    std::string line = "  " + name + " " + built;
    if (!loaded.empty() && loaded != built) line += " (loaded: " + loaded + ")";
    return line + "\n";
}

// The codec libraries are opened on first use: one the loader cannot find
// is reported as such rather than ending --version.
template <typename Query>
std::string loadedVersion(Query query) {
    try {
        return query();
    } catch (const QxException&) {
        return "not found";
    }
}

std::string tiffRuntimeVersion() {
    // "LIBTIFF, Version 4.5.0\nCopyright ...": the number after "Version ".
    const std::string text = TIFFGetVersion();
    const std::string key = "Version ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

}  // namespace

std::string versionText() {
    std::string text = std::string("qxfolio ") + QX_VERSION + "\nbuilt with:\n";
#ifdef LIBJPEG_TURBO_VERSION
    text += "  libjpeg " QX_STRINGIZE(JPEG_LIB_VERSION) " (turbo " QX_STRINGIZE(LIBJPEG_TURBO_VERSION) ")\n";
#else
    text += "  libjpeg " QX_STRINGIZE(JPEG_LIB_VERSION) "\n";
#endif
    text += builtAndLoaded("libpng", PNG_LIBPNG_VER_STRING,
                           loadedVersion([] { return std::string(png_get_libpng_ver(nullptr)); }));
#ifdef TIFFLIB_MAJOR_VERSION
    char tiff[32];
    std::snprintf(tiff, sizeof tiff, "%d.%d.%d", TIFFLIB_MAJOR_VERSION, TIFFLIB_MINOR_VERSION, TIFFLIB_MICRO_VERSION);
#else
    const std::string tiff = "(release " QX_STRINGIZE(TIFFLIB_VERSION) ")";
#endif
    text += builtAndLoaded("libtiff", tiff, loadedVersion(tiffRuntimeVersion));
    // zlib is not called by this program, only by libpng and libtiff: the
    // copy they load is the one asked.
    text += builtAndLoaded("zlib", ZLIB_VERSION, loadedVersion([] {
        static QxSharedLibrary zlib(QX_SONAME_ZLIB, "PNG and TIFF images");
        return std::string(reinterpret_cast<decltype(&zlibVersion)>(zlib.qxSymbol("zlibVersion"))());
    }));
    // libsvm numbers its releases 3.25 as 325.
    char svm[32];
    std::snprintf(svm, sizeof svm, "%d.%02d", LIBSVM_VERSION / 100, LIBSVM_VERSION % 100);
    text += std::string("  libsvm ") + svm + " (svmeval's classifier)\n";
    return text;
}

}  // namespace qxcli
