// The OpenJPEG functions the JPEG 2000 handler calls, forwarded to the
// library opened on the first JPEG 2000 image rather than at every program
// start (image/qxsharedlibrary.h).
#include <openjpeg.h>

#include "image/qxsharedlibrary.h"

// Defines the libopenjp2 accessor from its soname and a description, and through QX_OPJ passes
// each OpenJPEG entry point's return type, name, parameter list and argument list to
// QX_FORWARD_SYMBOL with libopenjp2() as the library, so callers keep the signatures of
// openjpeg.h. The set covers one whole decode from bytes the caller supplies: a stream given read,
// seek and skip callbacks, user data and its length; a decompressor given default parameters and
// error, warning and info handlers; then header reading, decoding and the end of decompression. In
// OpenJPEG the codec, the stream and the image read from the header each have their own destroy
// call.
QX_DEFINE_SHARED_LIBRARY(libopenjp2, QX_SONAME_OPENJP2, "JPEG 2000 images")

#define QX_OPJ(ret, name, params, args) QX_FORWARD_SYMBOL(libopenjp2(), ret, name, params, args)

QX_OPJ(const char*, opj_version, (void), ())
QX_OPJ(opj_codec_t*, opj_create_decompress, (OPJ_CODEC_FORMAT format), (format))
QX_OPJ(void, opj_destroy_codec, (opj_codec_t * codec), (codec))
QX_OPJ(void, opj_set_default_decoder_parameters, (opj_dparameters_t * parameters), (parameters))
QX_OPJ(OPJ_BOOL, opj_setup_decoder, (opj_codec_t * codec, opj_dparameters_t* parameters), (codec, parameters))
QX_OPJ(OPJ_BOOL, opj_set_error_handler, (opj_codec_t * codec, opj_msg_callback callback, void* data),
       (codec, callback, data))
QX_OPJ(OPJ_BOOL, opj_set_warning_handler, (opj_codec_t * codec, opj_msg_callback callback, void* data),
       (codec, callback, data))
QX_OPJ(OPJ_BOOL, opj_set_info_handler, (opj_codec_t * codec, opj_msg_callback callback, void* data),
       (codec, callback, data))
QX_OPJ(OPJ_BOOL, opj_read_header, (opj_stream_t * stream, opj_codec_t* codec, opj_image_t** image),
       (stream, codec, image))
QX_OPJ(OPJ_BOOL, opj_decode, (opj_codec_t * codec, opj_stream_t* stream, opj_image_t* image), (codec, stream, image))
QX_OPJ(OPJ_BOOL, opj_end_decompress, (opj_codec_t * codec, opj_stream_t* stream), (codec, stream))
QX_OPJ(void, opj_image_destroy, (opj_image_t * image), (image))
QX_OPJ(opj_stream_t*, opj_stream_create, (OPJ_SIZE_T size, OPJ_BOOL input), (size, input))
QX_OPJ(void, opj_stream_destroy, (opj_stream_t * stream), (stream))
QX_OPJ(void, opj_stream_set_read_function, (opj_stream_t * stream, opj_stream_read_fn read), (stream, read))
QX_OPJ(void, opj_stream_set_seek_function, (opj_stream_t * stream, opj_stream_seek_fn seek), (stream, seek))
QX_OPJ(void, opj_stream_set_skip_function, (opj_stream_t * stream, opj_stream_skip_fn skip), (stream, skip))
QX_OPJ(void, opj_stream_set_user_data,
       (opj_stream_t * stream, void* data, opj_stream_free_user_data_fn release), (stream, data, release))
QX_OPJ(void, opj_stream_set_user_data_length, (opj_stream_t * stream, OPJ_UINT64 length), (stream, length))
