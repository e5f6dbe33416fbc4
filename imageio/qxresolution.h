#ifndef QX_IMAGEIO_QXRESOLUTION_H
#define QX_IMAGEIO_QXRESOLUTION_H

// Resolution units of the file formats. BMP and PNG store pixels per metre,
// the image model holds dots per inch; these convert between the two and
// decide what a writer may store.

#include <cstdint>

class QxImage;

/// Dots per inch of a resolution given in pixels per metre. Writers round
/// or truncate a whole number of dots per inch to pixels per metre (96 dpi
/// is stored as 3780 or 3779): a value within one pixel per metre of such a
/// number reads back as it, any other converts exactly.
float qxDotsPerInchFromPerMetre(uint32_t perMetre);

/// Pixels per metre of a resolution in dots per inch, rounded; 0 when the
/// value is not positive or does not fit 31 bits.
uint32_t qxPerMetreFromDotsPerInch(float dotsPerInch);

/// True when the image holds an absolute resolution a writer may store:
/// known, in dots per inch, and positive on both axes.
bool qxHasAbsoluteResolution(const QxImage& image);

/// True when the image holds only an aspect ratio (resolutions without an
/// absolute unit, as JPEG density unit 0 gives), positive on both axes.
bool qxHasAspectOnlyResolution(const QxImage& image);

#endif
