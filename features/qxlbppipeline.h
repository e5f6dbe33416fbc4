#ifndef QX_FEATURES_QXLBPPIPELINE_H
#define QX_FEATURES_QXLBPPIPELINE_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/qximage.h"

/// The feature job of one page: the image brought to 8-bit grey (24-bit by
/// the plain channel mean, 1-bit as 0/255), resized to size x size, and its
/// plain 256-bin LBP histogram. Every front end (the programs, the Python
/// module) goes through this one function, so their numbers agree.
/// Throws QxException: the conversions' and resize's errors (code 11 for a
/// size <= 0 or past the pixel limit).
std::array<int32_t, 256> qxPageLBPHistogram(const QxImage& image, int32_t size);

/// The outcome of one file of a batch.
struct QxLBPBatchItem {
    std::array<int32_t, 256> histogram{};
    bool ok = false;
    bool warning = false;   // the decoder reported damaged data
    std::string error;      // the exception's text when !ok
    int32_t code = 0;       // the exception's code when !ok
};

/// Loads each path through the format registry and computes its histogram
/// on `jobs` threads (0: one per core). Results are in path order and do
/// not depend on `jobs`. A file that fails is reported in its item; the
/// others go on. `progress`, when given, is called after each file with the
/// count done so far (from worker threads, serialised).
std::vector<QxLBPBatchItem> qxLBPBatch(const std::vector<std::string>& paths, int32_t size,
                                       int32_t jobs,
                                       const std::function<void(std::size_t)>& progress = nullptr);

#endif
