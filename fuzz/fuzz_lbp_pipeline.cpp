// A loaded image through the feature job: grey, resize, LBP histogram. The
// first input byte picks the output size, so odd sizes are reached too.
#include "binarize/qxbitsperpixelconverter.h"
#include "features/qxlbpextractor.h"
#include "fuzz/qxfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t side = 1 + data[0] % 64;
    return qxfuzz::run(data + 1, size - 1, [side](const unsigned char* bytes, int32_t count) {
        QxImage image = QxImageFactory::qxGetInstance()->qxLoadImage(bytes, count, nullptr);
        if (image.qxGetDepth() == 24) {
            image = QxBitsPerPixelConverter::qxDownscaleColor2Gray(image);
        } else if (image.qxGetDepth() == 1) {
            image = QxBitsPerPixelConverter::qxBinary2Gray(image);
        }
        QxLBPExtractor extractor;
        extractor.qxComputeHistogram(image.qxResizeImage(side, side));
    });
}
