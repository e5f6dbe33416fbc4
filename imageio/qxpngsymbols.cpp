// The libpng functions the PNG handler calls, forwarded to libpng opened on
// the first PNG rather than at every program start (image/qxsharedlibrary.h).
// libpng's errors longjmp through these forwarders back to the handler's
// setjmp; they hold nothing that would need unwinding.
#include <png.h>

#include <cstdlib>

#include "image/qxsharedlibrary.h"

// Defines the `libpng()` library object that every forwarder below and both hand-written functions
// call, with the shared-object name QX_SONAME_PNG and the description "PNG images".
QX_DEFINE_SHARED_LIBRARY(libpng, QX_SONAME_PNG, "PNG images")

#define QX_PNG(ret, name, params, args) QX_FORWARD_SYMBOL(libpng(), ret, name, params, args)

QX_PNG(png_const_charp, png_get_libpng_ver, (png_const_structrp png), (png))
QX_PNG(int, png_sig_cmp, (png_const_bytep signature, size_t start, size_t count), (signature, start, count))
QX_PNG(png_structp, png_create_read_struct,
       (png_const_charp version, png_voidp errorData, png_error_ptr onError, png_error_ptr onWarning),
       (version, errorData, onError, onWarning))
QX_PNG(png_structp, png_create_write_struct,
       (png_const_charp version, png_voidp errorData, png_error_ptr onError, png_error_ptr onWarning),
       (version, errorData, onError, onWarning))
QX_PNG(png_infop, png_create_info_struct, (png_const_structrp png), (png))
QX_PNG(void, png_destroy_read_struct, (png_structpp png, png_infopp info, png_infopp endInfo), (png, info, endInfo))
QX_PNG(void, png_destroy_write_struct, (png_structpp png, png_infopp info), (png, info))
QX_PNG(jmp_buf*, png_set_longjmp_fn, (png_structrp png, png_longjmp_ptr jump, size_t size), (png, jump, size))
QX_PNG(png_voidp, png_get_io_ptr, (png_const_structrp png), (png))
QX_PNG(void, png_init_io, (png_structrp png, png_FILE_p file), (png, file))
QX_PNG(void, png_set_read_fn, (png_structrp png, png_voidp io, png_rw_ptr read), (png, io, read))
QX_PNG(void, png_set_write_fn, (png_structrp png, png_voidp io, png_rw_ptr write, png_flush_ptr flush),
       (png, io, write, flush))
QX_PNG(void, png_set_sig_bytes, (png_structrp png, int count), (png, count))
QX_PNG(void, png_set_keep_unknown_chunks, (png_structrp png, int keep, png_const_bytep chunks, int count),
       (png, keep, chunks, count))
QX_PNG(void, png_read_info, (png_structrp png, png_inforp info), (png, info))
QX_PNG(void, png_read_update_info, (png_structrp png, png_inforp info), (png, info))
QX_PNG(void, png_read_image, (png_structrp png, png_bytepp rows), (png, rows))
QX_PNG(png_uint_32, png_get_image_width, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(png_uint_32, png_get_image_height, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(png_byte, png_get_bit_depth, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(png_byte, png_get_color_type, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(png_byte, png_get_interlace_type, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(png_byte, png_get_channels, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(size_t, png_get_rowbytes, (png_const_structrp png, png_const_inforp info), (png, info))
QX_PNG(png_uint_32, png_get_valid, (png_const_structrp png, png_const_inforp info, png_uint_32 flag),
       (png, info, flag))
QX_PNG(png_uint_32, png_get_pHYs,
       (png_const_structrp png, png_const_inforp info, png_uint_32* x, png_uint_32* y, int* unit),
       (png, info, x, y, unit))
QX_PNG(void, png_set_expand_gray_1_2_4_to_8, (png_structrp png), (png))
QX_PNG(void, png_set_palette_to_rgb, (png_structrp png), (png))
QX_PNG(void, png_set_tRNS_to_alpha, (png_structrp png), (png))
QX_PNG(void, png_set_strip_16, (png_structrp png), (png))
QX_PNG(int, png_set_interlace_handling, (png_structrp png), (png))
QX_PNG(void, png_set_IHDR,
       (png_const_structrp png, png_inforp info, png_uint_32 width, png_uint_32 height, int depth, int colour,
        int interlace, int compression, int filter),
       (png, info, width, height, depth, colour, interlace, compression, filter))
QX_PNG(void, png_set_pHYs, (png_const_structrp png, png_inforp info, png_uint_32 x, png_uint_32 y, int unit),
       (png, info, x, y, unit))
QX_PNG(void, png_write_info, (png_structrp png, png_const_inforp info), (png, info))
QX_PNG(void, png_write_image, (png_structrp png, png_bytepp rows), (png, rows))
QX_PNG(void, png_write_end, (png_structrp png, png_inforp info), (png, info))

// The two that never return: libpng longjmps out of them.
extern "C" void png_error(png_const_structrp png, png_const_charp message) {
    // The static local looks the real function up by name only once, on the first error; C++ makes
    // that initialisation happen once even with concurrent callers. decltype(&png_error) is this
    // function's own type, which matches the declaration in png.h, so the cast pointer has exactly
    // libpng's signature.
    static const auto real = reinterpret_cast<decltype(&png_error)>(libpng().qxSymbol("png_error"));
    // The real png_error reports the message and longjmps to the jmp_buf the handler set up, so
    // control never comes back here in normal use.
    real(png, message);
    // png.h declares png_error as never returning, so falling off the end would be undefined;
    // abort stops the process if the real function ever did return.
    std::abort();
}

// png_longjmp is forwarded by hand like png_error and not through QX_PNG, because it must also
// never return to its caller.
extern "C" void png_longjmp(png_const_structrp png, int value) {
    // The symbol is looked up once on the first call and reused after that, the same as for
    // png_error.
    static const auto real = reinterpret_cast<decltype(&png_longjmp)>(libpng().qxSymbol("png_longjmp"));
    real(png, value);
    // Reached only if the real png_longjmp returned, which its never-returning declaration does
    // not allow.
    std::abort();
}
