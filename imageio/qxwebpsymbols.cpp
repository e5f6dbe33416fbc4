// The libwebp and libwebpdemux functions the WebP handler calls, forwarded
// to the libraries opened on the first WebP image rather than at every
// program start (image/qxsharedlibrary.h). The headers' inline helpers
// (WebPGetFeatures, WebPAnimDecoderNew, ...) call the versioned entry points
// defined here.
#include <webp/decode.h>
#include <webp/demux.h>

#include "image/qxsharedlibrary.h"

QX_DEFINE_SHARED_LIBRARY(libwebp, QX_SONAME_WEBP, "WebP images")
QX_DEFINE_SHARED_LIBRARY(libwebpdemux, QX_SONAME_WEBPDEMUX, "animated WebP images")

#define QX_WEBP(ret, name, params, args) QX_FORWARD_SYMBOL(libwebp(), ret, name, params, args)
#define QX_DEMUX(ret, name, params, args) QX_FORWARD_SYMBOL(libwebpdemux(), ret, name, params, args)

QX_WEBP(int, WebPGetDecoderVersion, (void), ())
QX_WEBP(VP8StatusCode, WebPGetFeaturesInternal,
        (const uint8_t* data, size_t size, WebPBitstreamFeatures* features, int version),
        (data, size, features, version))
QX_WEBP(uint8_t*, WebPDecodeRGB, (const uint8_t* data, size_t size, int* width, int* height),
        (data, size, width, height))
QX_WEBP(uint8_t*, WebPDecodeRGBInto,
        (const uint8_t* data, size_t size, uint8_t* output, size_t outputSize, int stride),
        (data, size, output, outputSize, stride))
QX_WEBP(uint8_t*, WebPDecodeRGBAInto,
        (const uint8_t* data, size_t size, uint8_t* output, size_t outputSize, int stride),
        (data, size, output, outputSize, stride))
QX_WEBP(void, WebPFree, (void* memory), (memory))

QX_DEMUX(int, WebPAnimDecoderOptionsInitInternal, (WebPAnimDecoderOptions * options, int version),
         (options, version))
QX_DEMUX(WebPAnimDecoder*, WebPAnimDecoderNewInternal,
         (const WebPData* data, const WebPAnimDecoderOptions* options, int version), (data, options, version))
QX_DEMUX(int, WebPAnimDecoderGetInfo, (const WebPAnimDecoder* decoder, WebPAnimInfo* info), (decoder, info))
QX_DEMUX(int, WebPAnimDecoderGetNext, (WebPAnimDecoder * decoder, uint8_t** frame, int* timestamp),
         (decoder, frame, timestamp))
QX_DEMUX(void, WebPAnimDecoderDelete, (WebPAnimDecoder * decoder), (decoder))
