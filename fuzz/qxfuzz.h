#ifndef QX_FUZZ_QXFUZZ_H
#define QX_FUZZ_QXFUZZ_H

// Shared frame of every fuzz target: the same limits in every run, and one
// rule for outcomes. A QxException is the reader's defined answer to a bad
// input; anything else escaping a target (another exception type) is a
// finding, and aborting makes the fuzzer keep the input.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "image/qxexception.h"
#include "image/qximage.h"
#include "image/qxlogger.h"
#include "imageio/qxbaseimage.h"
#include "imageio/qximagefactory.h"

namespace qxfuzz {

// Inputs above this are not interesting and only slow the run down.
constexpr std::size_t kMaxInput = std::size_t(1) << 20;
// Small enough that every accepted image decodes in milliseconds, large
// enough for every real header path.
constexpr uint64_t kMaxPixels = uint64_t(1) << 24;

inline void setUpOnce() {
    static const bool done = [] {
        qxSetMaxImagePixels(kMaxPixels);
        // Diagnostics of damaged inputs would drown the fuzzer's own output.
        QxLogger::qxGetInstance()->qxSetLogLevel(4);
        return true;
    }();
    (void)done;
}

/// The registered handler of that name; aborts when there is none, since a
/// target for a missing handler would silently test nothing.
inline const QxBaseImage& handlerNamed(const char* name) {
    for (const QxBaseImage* handler : QxImageFactory::qxGetInstance()->qxGetImageObjects()) {
        if (handler->qxGetName() == name) return *handler;
    }
    std::fprintf(stderr, "fuzz: no handler named %s is registered\n", name);
    std::abort();
}

/// Runs `body` on the input under the shared limits and outcome rule.
template <typename Body>
int run(const uint8_t* data, std::size_t size, Body body) {
    setUpOnce();
    if (size > kMaxInput || size > static_cast<std::size_t>(INT32_MAX)) return -1;
    try {
        body(reinterpret_cast<const unsigned char*>(data), static_cast<int32_t>(size));
    } catch (const QxException&) {
        // The defined failure of a reader.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "fuzz: unexpected non-standard exception\n");
        std::abort();
    }
    return 0;
}

/// Touches every byte of an image's buffer, so a reader that leaves pixels
/// uninitialised or sized wrong is seen by the sanitizers.
inline unsigned checksum(const QxImage& image) {
    const unsigned char* p = image.qxGetData();
    if (p == nullptr) return 0;
    const std::size_t bytes =
        static_cast<std::size_t>(image.qxGetRowBytes()) * static_cast<std::size_t>(image.qxGetHeight());
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) sum = sum * 31u + p[i];
    return sum;
}

}  // namespace qxfuzz

#endif
