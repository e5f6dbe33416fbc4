// Opening a system library on first use.
#include "image/qxsharedlibrary.h"

#include <dlfcn.h>

#include "image/qxexception.h"

namespace {
const char* const kQxModule = "qxsharedlibrary";

std::string loaderReason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}
}  // namespace

void* QxSharedLibrary::openedHandle() {
    std::lock_guard<std::mutex> lock(opening);
    if (handle == nullptr) {
        // Lazy binding: only the functions this process calls get resolved.
        // Local: the library's symbols stay out of the global scope, where
        // they could be taken for another copy's.
        handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            QX_THROW(2, std::string("Cannot open ") + soname + ", which " + purpose + " need: " + loaderReason());
        }
    }
    return handle;
}

void* QxSharedLibrary::qxSymbol(const char* name) {
    void* library = openedHandle();
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        QX_THROW(2, std::string("Cannot find ") + name + " in " + soname + ", which " + purpose + " need: " +
                        loaderReason());
    }
    return symbol;
}
