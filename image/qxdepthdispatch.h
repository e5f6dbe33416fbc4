#ifndef QX_IMAGE_QXDEPTHDISPATCH_H
#define QX_IMAGE_QXDEPTHDISPATCH_H

#include <utility>

#include "binarize/qxbitsperpixelconverter.h"
#include "image/qximage.h"

/// Applies an 8-bit worker to an image of any supported depth, the one way
/// every family of whole-image operations handles depth:
///  - depth 8: the worker on the image itself;
///  - depth 24: the worker on each byte plane (qxGetChannelImage 0, 1, 2),
///    the results joined with qxMergeChannelImage in that order;
///  - depth 1: through grey: qxBinary2Gray, the worker, then
///    qxDownscaleGray2Binary_global at threshold 127.
/// `unsupported` is called (and must throw) for any other depth.
/// Operations with a faster fused path that gives the same bytes may bypass
/// this, but never change its result.
template <typename Worker, typename Unsupported>
QxImage qxApplyByDepth(const QxImage& source, Worker&& worker, Unsupported&& unsupported) {
    switch (source.qxGetDepth()) {
        case 8:
            return worker(source);
        case 24: {
            QxImage plane0 = worker(source.qxGetChannelImage(0));
            QxImage plane1 = worker(source.qxGetChannelImage(1));
            QxImage plane2 = worker(source.qxGetChannelImage(2));
            return QxImage::qxMergeChannelImage(plane0, plane1, plane2);
        }
        case 1:
            return QxBitsPerPixelConverter::qxDownscaleGray2Binary_global(
                worker(QxBitsPerPixelConverter::qxBinary2Gray(source)), 127);
        default:
            unsupported();
            // Only reached if `unsupported` forgot to throw: still never
            // hand back an image for a depth nobody handled.
            throw QxException(11, "Unsupported image depth", "qximage", __LINE__);
    }
}

#endif
