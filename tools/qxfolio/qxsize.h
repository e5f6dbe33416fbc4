#ifndef QX_TOOLS_QXFOLIO_QXSIZE_H
#define QX_TOOLS_QXFOLIO_QXSIZE_H

// Sizes as people write them for resize:
//   50%        both sides scaled (any positive number of per cent)
//   800        width 800, height keeping the aspect ratio
//   x600       height 600, width keeping the aspect ratio
//   800x600    the largest size inside 800 x 600 keeping the aspect ratio
//   800x600!   exactly 800 x 600 (as the two numbers "800 600" give)
// Kept sides are rounded to the nearest pixel and never below 1.

#include <cstdint>
#include <string>

namespace qxcli {

class TargetSize {
public:
    /// Parses `text`; a malformed size is a UsageError naming it.
    static TargetSize parse(const std::string& text);
    /// Exactly width x height.
    static TargetSize exact(int32_t width, int32_t height);

    /// The size for an image of `width` x `height` (both >= 1). A result
    /// past the pixel limit or the 32-bit range is a RunError.
    void apply(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) const;

private:
    enum class Kind { Percent, Width, Height, Fit, Exact } kind = Kind::Exact;
    double percent = 100.0;
    int32_t width = 0, height = 0;
};

}  // namespace qxcli

#endif
