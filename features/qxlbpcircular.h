#ifndef QX_FEATURES_QXLBPCIRCULAR_H
#define QX_FEATURES_QXLBPCIRCULAR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "features/qxlbpsettings.h"
#include "image/qximage.h"

/// Circular local binary patterns (Ojala, Pietikainen and Maenpaa, 2002) of
/// 8-bit grey images: P points on a circle of radius R around every pixel.
///
/// Point p (0..P-1) lies at row offset -R sin(2 pi p / P) and column offset
/// R cos(2 pi p / P), both rounded to 5 decimals, so the axis points land on
/// pixels exactly. A point between pixels takes the bilinear mix of its four
/// neighbours in double precision (columns first, then rows); a neighbour
/// outside the image counts as 0. Bit p is set when the sample is >= the
/// centre. Every pixel is a centre, the border included.
///
/// Methods (the value stored per pixel):
///  - default: sum of bit p << p (0 .. 2^P - 1).
///  - ror: the smallest value of that code over its P rotations.
///  - uniform: for a pattern with at most two 0/1 changes around the circle,
///    the number of set bits (0..P); otherwise P + 1.
///  - nri_uniform: 0 for no set bit, P(P-1) + 1 for all set; a single run of
///    k set bits (0 < k < P) starting at point j gives 1 + (k-1) P + j;
///    any other pattern P(P-1) + 2.
///  - var: the variance of the P samples (sum x^2 / P - mean^2), NaN where
///    it is 0.
class QxLBPCircular {
public:
    QxLBPCircular() = delete;

    enum Method : int32_t { QX_LBP_DEFAULT, QX_LBP_ROR, QX_LBP_UNIFORM, QX_LBP_NRI_UNIFORM, QX_LBP_VAR };

    /// The method named `name` (not "basic"); code 7 for another name.
    static Method qxMethod(const std::string& name);

    /// Code image of `rows` x `columns` 8-bit pixels (`stride` bytes from one
    /// row to the next) into `codes` (rows x columns, row-major). Throws
    /// code 7 for P outside 1..32, R not finite and > 0, the var method
    /// (use qxVariance), or a size < 1.
    static void qxCodes(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                        int32_t points, double radius, Method method, uint32_t* codes);

    /// The var method's values into `values` (rows x columns); same checks.
    static void qxVariance(const unsigned char* pixels, int32_t rows, int32_t columns, std::ptrdiff_t stride,
                           int32_t points, double radius, double* values);

    /// Natural histogram size of an integer method (2^P, P + 2, P(P-1) + 3).
    static std::size_t qxBinCount(int32_t points, Method method);

    /// The feature vector of an 8-bit grey image for circular `settings`
    /// (the image is used as it is: no resizing). Throws code 7 for bad
    /// settings or a grid with more cells than pixels on a side, code 5
    /// for an image without data, code 7 for a depth other than 8.
    static std::vector<double> qxFeatures(const QxImage& grey, const QxLBPSettings& settings);
};

#endif
