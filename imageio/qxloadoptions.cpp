/*
 * Holds a mutex-guarded process-wide default and a per-thread override; qxGetLoadOptions returns
 * the override while a scope has set this thread's flag, else a locked copy of the default.
 */
#include "imageio/qxloadoptions.h"

#include <mutex>

namespace {

std::mutex defaultMutex;
QxLoadOptions defaults;

thread_local bool hasOverride = false;
thread_local QxLoadOptions override_;

}  // namespace

QxLoadOptions qxGetDefaultLoadOptions() {
    std::lock_guard<std::mutex> lock(defaultMutex);
    return defaults;
}

void qxSetDefaultLoadOptions(const QxLoadOptions& options) {
    std::lock_guard<std::mutex> lock(defaultMutex);
    defaults = options;
}

QxLoadOptions qxGetLoadOptions() { return hasOverride ? override_ : qxGetDefaultLoadOptions(); }

// Saves the previous override and flag first, so nested scopes restore the outer one.
QxLoadOptionsScope::QxLoadOptionsScope(const QxLoadOptions& options) : saved(override_), hadOverride(hasOverride) {
    override_ = options;
    hasOverride = true;
}

QxLoadOptionsScope::~QxLoadOptionsScope() {
    override_ = saved;
    hasOverride = hadOverride;
}
