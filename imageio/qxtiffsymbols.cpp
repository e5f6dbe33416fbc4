// The libtiff functions the TIFF handler calls, forwarded to libtiff opened
// on the first TIFF rather than at every program start (image/qxsharedlibrary.h).
#include <cstdarg>

#include <tiffio.h>

#include "image/qxsharedlibrary.h"

// Defines the accessor libtiff() that every QX_TIFF forwarder below passes to QX_FORWARD_SYMBOL,
// so each forwarder keeps libtiff's own name and signature and the handler's calls resolve to it.
// TIFFGetField, TIFFGetFieldDefaulted and TIFFSetField take their values variadically, and a
// variadic argument list cannot simply be handed on to another function. They are therefore
// written at the end with va_start and va_end around the va_list forms TIFFVGetField,
// TIFFVGetFieldDefaulted and TIFFVSetField, which must be forwarded here as well. Their extern "C"
// linkage matches the C declarations in tiffio.h.
QX_DEFINE_SHARED_LIBRARY(libtiff, QX_SONAME_TIFF, "TIFF images")

#define QX_TIFF(ret, name, params, args) QX_FORWARD_SYMBOL(libtiff(), ret, name, params, args)

QX_TIFF(const char*, TIFFGetVersion, (void), ())
QX_TIFF(TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())
QX_TIFF(void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))
QX_TIFF(void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * options, tmsize_t limit), (options, limit))
QX_TIFF(void, TIFFOpenOptionsSetErrorHandlerExtR,
        (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
QX_TIFF(void, TIFFOpenOptionsSetWarningHandlerExtR,
        (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
QX_TIFF(TIFF*, TIFFOpenExt, (const char* path, const char* mode, TIFFOpenOptions* options), (path, mode, options))
QX_TIFF(TIFF*, TIFFClientOpenExt,
        (const char* name, const char* mode, thandle_t client, TIFFReadWriteProc read, TIFFReadWriteProc write,
         TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap,
         TIFFOpenOptions* options),
        (name, mode, client, read, write, seek, close, size, map, unmap, options))
QX_TIFF(void, TIFFClose, (TIFF * tif), (tif))
QX_TIFF(int, TIFFReadDirectory, (TIFF * tif), (tif))
QX_TIFF(int, TIFFWriteDirectory, (TIFF * tif), (tif))
QX_TIFF(int, TIFFIsTiled, (TIFF * tif), (tif))
QX_TIFF(uint32_t, TIFFNumberOfStrips, (TIFF * tif), (tif))
QX_TIFF(uint32_t, TIFFNumberOfTiles, (TIFF * tif), (tif))
QX_TIFF(uint64_t, TIFFScanlineSize64, (TIFF * tif), (tif))
QX_TIFF(uint64_t, TIFFTileSize64, (TIFF * tif), (tif))
QX_TIFF(uint64_t, TIFFTileRowSize64, (TIFF * tif), (tif))
QX_TIFF(uint32_t, TIFFComputeStrip, (TIFF * tif, uint32_t row, uint16_t sample), (tif, row, sample))
QX_TIFF(uint32_t, TIFFComputeTile, (TIFF * tif, uint32_t x, uint32_t y, uint32_t z, uint16_t sample),
        (tif, x, y, z, sample))
QX_TIFF(tmsize_t, TIFFReadEncodedStrip, (TIFF * tif, uint32_t strip, void* buffer, tmsize_t size),
        (tif, strip, buffer, size))
QX_TIFF(tmsize_t, TIFFReadEncodedTile, (TIFF * tif, uint32_t tile, void* buffer, tmsize_t size),
        (tif, tile, buffer, size))
QX_TIFF(tmsize_t, TIFFWriteEncodedStrip, (TIFF * tif, uint32_t strip, void* data, tmsize_t size),
        (tif, strip, data, size))
QX_TIFF(int, TIFFRGBAImageOK, (TIFF * tif, char message[1024]), (tif, message))
QX_TIFF(int, TIFFReadRGBAImageOriented,
        (TIFF * tif, uint32_t width, uint32_t height, uint32_t* raster, int orientation, int stop),
        (tif, width, height, raster, orientation, stop))
QX_TIFF(int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values))
QX_TIFF(int, TIFFVSetField, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values))
QX_TIFF(int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list values), (tif, tag, values))

// The tag functions take their values variadically; libtiff's va_list forms
// carry them on.
#define QX_TIFF_VARIADIC(name, vname)                     \
    extern "C" int name(TIFF* tif, uint32_t tag, ...) {   \
        va_list values;                                   \
        va_start(values, tag);                            \
        const int result = vname(tif, tag, values);       \
        va_end(values);                                   \
        return result;                                    \
    }

QX_TIFF_VARIADIC(TIFFGetField, TIFFVGetField)
QX_TIFF_VARIADIC(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)
QX_TIFF_VARIADIC(TIFFSetField, TIFFVSetField)
