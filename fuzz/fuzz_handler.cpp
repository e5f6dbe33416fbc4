// One format handler's memory path: load, page count, and the first pages.
// Built once per handler with QX_FUZZ_HANDLER set to the handler's name.
#include "fuzz/qxfuzz.h"
#include "imageio/qxloadoptions.h"

#ifndef QX_FUZZ_HANDLER
#error "QX_FUZZ_HANDLER must name the handler under test"
#endif

namespace {
// Multi-page inputs: a few pages show the page walk without letting one
// input with thousands of pages dominate the run.
constexpr int32_t kMaxPages = 4;
volatile unsigned sink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxfuzz::run(data, size, [](const unsigned char* bytes, int32_t count) {
        const QxBaseImage& handler = qxfuzz::handlerNamed(QX_FUZZ_HANDLER);
        try {
            sink = qxfuzz::checksum(handler.qxLoadImage(bytes, count));
        } catch (const QxException&) {
        }
        // As the feature batches load: grey wanted, which some decoders
        // serve row by row.
        try {
            QxLoadOptions grey;
            grey.grey = true;
            const QxLoadOptionsScope greyScope(grey);
            sink = qxfuzz::checksum(handler.qxLoadImage(bytes, count));
        } catch (const QxException&) {
        }
        const int32_t pages = handler.qxGetTotalPages(bytes, count);
        for (int32_t page = 1; page <= pages && page <= kMaxPages; ++page) {
            try {
                sink = qxfuzz::checksum(handler.qxLoadImageAtPage(bytes, count, page));
            } catch (const QxException&) {
            }
        }
        // The one-pass page walk, with alpha composited instead of dropped or refused.
        QxLoadOptions flatten;
        flatten.flattenAlpha = true;
        const QxLoadOptionsScope scope(flatten);
        try {
            handler.qxVisitPages(bytes, count, [](int32_t page, QxImage& image) {
                sink = qxfuzz::checksum(image);
                return page < kMaxPages;
            });
        } catch (const QxException&) {
        }
    });
}
