// The registry choosing a handler by content, as a user's buffer load does.
#include "fuzz/qxfuzz.h"

namespace {
volatile unsigned sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxfuzz::run(data, size, [](const unsigned char* bytes, int32_t count) {
        const QxImageFactory& factory = *QxImageFactory::qxGetInstance();
        if (factory.qxGetTotalPages(bytes, count) > 1) {
            sink = qxfuzz::checksum(factory.qxLoadImageAtPage(bytes, count, 2));
        }
        sink = qxfuzz::checksum(factory.qxLoadImage(bytes, count, nullptr));
    });
}
