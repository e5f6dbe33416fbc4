#!/usr/bin/python3
"""Writes the fuzz seed corpora: small valid files of every variant each
reader supports, so the fuzzer starts from every decoding path instead of
having to discover the formats from nothing.

Usage: fuzz/make_seeds.py [output folder, default fuzz/seeds]
Needs Debian's python3-pil. The output is committed; rerun only to change it.
"""
import io
import os
import struct
import sys

from PIL import Image

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds")


def pattern(mode, w, h):
    """A deterministic picture with edges and gradients in the given mode."""
    img = Image.new("RGB", (w, h))
    img.putdata([((x * 37) & 255, (y * 53) & 255, ((x ^ y) * 11) & 255) for y in range(h) for x in range(w)])
    if mode == "1":
        return img.convert("L").point(lambda v: 255 if v > 100 else 0).convert("1")
    if mode == "P":
        return img.quantize(16)
    return img.convert(mode)


def save(fmt, name, data):
    folder = os.path.join(OUT, fmt)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pil_bytes(img, fmt, **opts):
    buf = io.BytesIO()
    img.save(buf, fmt, **opts)
    return buf.getvalue()


def jpeg_seeds():
    save("jpeg", "grey.jpg", pil_bytes(pattern("L", 17, 9), "JPEG", quality=80))
    save("jpeg", "rgb.jpg", pil_bytes(pattern("RGB", 16, 16), "JPEG", quality=90, subsampling=2))
    save("jpeg", "rgb444.jpg", pil_bytes(pattern("RGB", 9, 7), "JPEG", quality=90, subsampling=0))
    save("jpeg", "progressive.jpg", pil_bytes(pattern("RGB", 24, 8), "JPEG", progressive=True))
    save("jpeg", "cmyk.jpg", pil_bytes(pattern("CMYK", 8, 8), "JPEG"))
    save("jpeg", "dpi.jpg", pil_bytes(pattern("L", 8, 8), "JPEG", dpi=(300, 300)))
    save("jpeg", "one.jpg", pil_bytes(pattern("L", 1, 1), "JPEG"))


def bmp_file(info, table, pixels, bits, compression=0):
    """A BMP from a ready information header tail (after size, w, h)."""
    header_size = 14 + len(info) + len(table)
    file_header = b"BM" + struct.pack("<IHHI", header_size + len(pixels), 0, 0, header_size)
    return file_header + info + table + pixels


def info40(w, h, bits, compression=0, image_size=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, image_size, 2835, 2835, colours, 0)


def bmp_seeds():
    for mode, name in (("1", "mono"), ("P", "pal8"), ("L", "grey8"), ("RGB", "rgb24"), ("RGBA", "rgb32")):
        save("bmp", name + ".bmp", pil_bytes(pattern(mode, 13, 5), "BMP"))
    save("bmp", "pal4.bmp", bmp_pal4())
    # RLE8: a run, a literal run, an end of line, a delta, the end of bitmap.
    table = b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(4))
    rle8 = bytes([4, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 0, 2, 2, 0, 1])
    save("bmp", "rle8.bmp", bmp_file(info40(4, 3, 8, 1, len(rle8), 4), table, rle8, 8, 1))
    rle4 = bytes([4, 0x12, 0, 4, 0x30, 0x21, 0, 0, 4, 0x33, 0, 1])
    save("bmp", "rle4.bmp", bmp_file(info40(4, 2, 4, 2, len(rle4), 4), table, rle4, 4, 2))
    # 16 bits, 5-6-5 masks in BITFIELDS.
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    px16 = b"".join(struct.pack("<H", (x * 4099) & 0xFFFF) for x in range(3)) + b"\0\0"
    px16 += px16
    save("bmp", "rgb565.bmp", bmp_file(info40(3, 2, 16, 3, len(px16)), masks, px16, 16, 3))
    px555 = px16
    save("bmp", "rgb555.bmp", bmp_file(info40(3, 2, 16, 0, len(px555)), b"", px555, 16))
    # OS/2 header: 12 bytes, 3-byte table entries.
    os2 = struct.pack("<IHHHH", 12, 2, 2, 1, 1)
    save("bmp", "os2.bmp", bmp_file(os2, b"\0\0\0\xff\xff\xff", b"\x40\0\0\0\x80\0\0\0", 1))
    # Version 5 header (124 bytes) with a 24-bit image.
    v5 = struct.pack("<IiiHHIIiiII", 124, 2, 2, 1, 24, 0, 16, 2835, 2835, 0, 0) + bytes(124 - 40)
    save("bmp", "v5.bmp", bmp_file(v5, b"", bytes(range(6)) + b"\0\0" + bytes(range(6, 12)) + b"\0\0", 24))


def bmp_pal4():
    table = b"".join(struct.pack("<BBBB", i * 17, i * 17, i * 17, 0) for i in range(16))
    rows = bytes([0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF])
    return bmp_file(info40(5, 2, 4, 0, len(rows), 16), table, rows, 4)


def pnm_seeds():
    save("ppm", "p6.ppm", b"P6\n3 2\n255\n" + bytes(range(18)))
    save("ppm", "p6_comments.ppm", b"P6 # a comment\n3\n# another\n2 255\n" + bytes(range(0, 180, 10)))
    save("ppm", "p6_maxval15.ppm", b"P6\n2 2\n15\n" + bytes([0, 5, 10, 15, 1, 2, 3, 4, 5, 6, 7, 8]))
    save("ppm", "p6_16bit.ppm", b"P6\n2 1\n65535\n" + bytes(range(12)))
    save("ppm", "pil.ppm", pil_bytes(pattern("RGB", 11, 7), "PPM"))
    save("pbm", "p4.pbm", b"P4\n10 3\n" + bytes([0xA5, 0xC0, 0x3C, 0x40, 0xFF, 0x00]))
    save("pbm", "p1.pbm", b"P1\n# plain\n5 2\n1 0 1 0 1\r\n0\t1 0 1 0\n")
    save("pbm", "pil.pbm", pil_bytes(pattern("1", 19, 5), "PPM"))


def gif_seeds():
    save("gif", "pal16.gif", pil_bytes(pattern("P", 13, 9), "GIF"))
    save("gif", "grey.gif", pil_bytes(pattern("L", 16, 4), "GIF"))
    save("gif", "mono.gif", pil_bytes(pattern("1", 9, 9), "GIF"))
    save("gif", "interlaced.gif", pil_bytes(pattern("P", 8, 17), "GIF", interlace=True))
    frames = [pattern("P", 6, 6), pattern("P", 6, 6).rotate(90)]
    save("gif", "two_frames.gif", pil_bytes(frames[0], "GIF", save_all=True, append_images=frames[1:]))


def png_seeds():
    for mode in ("1", "L", "LA", "P", "RGB", "RGBA"):
        save("png", "mode_%s.png" % mode, pil_bytes(pattern(mode, 7, 5), "PNG"))
    save("png", "grey16.png", pil_bytes(pattern("L", 7, 5).convert("I;16"), "PNG"))
    save("png", "pal4bit.png", pil_bytes(pattern("P", 9, 3), "PNG", bits=4))
    save("png", "dpi.png", pil_bytes(pattern("L", 4, 4), "PNG", dpi=(300, 300)))
    save("png", "pal_trns.png", pil_bytes(pattern("P", 6, 4), "PNG", transparency=3))
    save("png", "grey_trns.png", pil_bytes(pattern("L", 6, 4), "PNG", transparency=74))


def tiff_file(pages, big=False):
    """A little-endian TIFF (BigTIFF when `big`) of uncompressed pages, each
    a dict: w, h, bits, spp, photometric, data (rows as stored), and
    optionally tile (w, h) with the data given tile by tile, extra (the
    ExtraSamples kinds), colormap (3 x 2^bits entries), units (the strip or
    tile byte counts to declare instead of the real ones)."""
    short, long_, long8 = 3, 4, 16
    off_type, count_fmt, off_fmt = (long8, "<Q", "<Q") if big else (long_, "<I", "<I")
    out = bytearray(b"II" + (struct.pack("<HHHQ", 43, 8, 0, 16) if big else struct.pack("<HI", 42, 8)))
    link_at = len(out) - (8 if big else 4)
    for page in pages:
        units = page["data"]
        offsets = []
        for unit in units:
            offsets.append(len(out))
            out += unit
        counts = page.get("units", [len(u) for u in units])
        entries = [(256, long_, [page["w"]]), (257, long_, [page["h"]]),
                   (258, short, [page["bits"]] * page["spp"]), (259, short, [1]),
                   (262, short, [page["photometric"]]), (277, short, [page["spp"]]), (284, short, [1])]
        if "tile" in page:
            entries += [(322, long_, [page["tile"][0]]), (323, long_, [page["tile"][1]]),
                        (324, off_type, offsets), (325, off_type, counts)]
        else:
            entries += [(273, off_type, offsets), (278, long_, [page["h"]]), (279, off_type, counts)]
        if "colormap" in page:
            entries.append((320, short, page["colormap"]))
        if "extra" in page:
            entries.append((338, short, page["extra"]))
        entries.sort()
        value_size = 8 if big else 4
        sizes = {short: 2, long_: 4, long8: 8}
        formats = {short: "<H", long_: "<I", long8: "<Q"}
        # Values that do not fit in the entry go before the directory.
        placed = []
        for tag, kind, values in entries:
            raw = b"".join(struct.pack(formats[kind], v) for v in values)
            if len(raw) > value_size:
                if len(out) % 2:
                    out += b"\0"
                placed.append((tag, kind, len(values), struct.pack(off_fmt, len(out))))
                out += raw
            else:
                placed.append((tag, kind, len(values), raw.ljust(value_size, b"\0")))
        if len(out) % 2:
            out += b"\0"
        out[link_at:link_at + value_size] = struct.pack(off_fmt, len(out))
        out += struct.pack("<Q" if big else "<H", len(placed))
        for tag, kind, count, value in placed:
            out += struct.pack("<HH", tag, kind) + struct.pack(count_fmt, count) + value
        link_at = len(out)
        out += bytes(value_size)
    return bytes(out)


def tiled(w, h, tw, th, bytes_per_pixel, seed):
    """The tiles of a w x h page of whole-byte pixels, each full size."""
    across, down = -(-w // tw), -(-h // th)
    return [bytes(((seed + i * 7 + j) * 13) & 255 for j in range(tw * th * bytes_per_pixel))
            for i in range(across * down)]


def tiff_extra_seeds():
    grey = dict(w=20, h=18, bits=8, spp=1, photometric=1, tile=(16, 16), data=tiled(20, 18, 16, 16, 1, 1))
    save("tiff", "tiled_grey.tif", tiff_file([grey]))
    save("tiff", "tiled_bilevel.tif", tiff_file([dict(w=40, h=9, bits=1, spp=1, photometric=0, tile=(16, 16),
                                                      data=[bytes([0xA5, 0x3C] * 16)] * 3)]))
    save("tiff", "tiled_palette.tif", tiff_file([dict(w=17, h=5, bits=4, spp=1, photometric=3, tile=(16, 16),
                                                      data=[bytes(range(128))] * 2,
                                                      colormap=[i * 4369 for i in range(16)] * 3)]))
    save("tiff", "tiled_rgb.tif", tiff_file([dict(w=16, h=20, bits=8, spp=3, photometric=2, tile=(16, 16),
                                                  data=tiled(16, 20, 16, 16, 3, 2))]))
    save("tiff", "bigtiff_two_pages.tif", tiff_file([
        dict(w=6, h=4, bits=8, spp=1, photometric=1, data=[bytes(range(24))]),
        dict(w=16, h=16, bits=8, spp=1, photometric=1, tile=(16, 16), data=tiled(16, 16, 16, 16, 1, 3))], big=True))
    save("tiff", "rgba_unassociated.tif", tiff_file([dict(w=4, h=3, bits=8, spp=4, photometric=2, extra=[2],
                                                          data=[bytes(range(0, 240, 5))])]))
    save("tiff", "rgba16_associated.tif", tiff_file([dict(w=3, h=2, bits=16, spp=4, photometric=2, extra=[1],
                                                          data=[bytes(range(48))])]))
    save("tiff", "grey_alpha.tif", tiff_file([dict(w=5, h=2, bits=8, spp=2, photometric=1, extra=[2],
                                                   data=[bytes(range(0, 200, 10))])]))
    save("tiff", "orientation_bottom_right.tif", pil_bytes(pattern("L", 6, 5), "TIFF", tiffinfo={274: 3}))


def tiff_regressions(folder):
    """Tiled pages whose tiles are missing or short: refused, never read past."""
    grey = dict(w=32, h=16, bits=8, spp=1, photometric=1, tile=(16, 16), data=tiled(32, 16, 16, 16, 1, 4))
    missing = dict(grey, units=[256, 0])
    short = dict(grey, data=[grey["data"][0], grey["data"][1][:40]])
    lying = dict(grey, units=[256, 1 << 30])
    os.makedirs(folder, exist_ok=True)
    for name, page in (("missing-tile.tif", missing), ("short-tile.tif", short), ("tile-count-past-end.tif", lying)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(tiff_file([page]))


def tiff_seeds():
    for compression in ("raw", "tiff_lzw", "packbits", "tiff_adobe_deflate", "jpeg"):
        save("tiff", "rgb_%s.tif" % compression, pil_bytes(pattern("RGB", 8, 8), "TIFF", compression=compression))
    save("tiff", "grey_lzw.tif", pil_bytes(pattern("L", 9, 5), "TIFF", compression="tiff_lzw"))
    for compression in ("group4", "group3", "raw"):
        save("tiff", "mono_%s.tif" % compression, pil_bytes(pattern("1", 17, 6), "TIFF", compression=compression))
    save("tiff", "palette.tif", pil_bytes(pattern("P", 7, 4), "TIFF"))
    save("tiff", "grey16.tif", pil_bytes(pattern("L", 4, 4).convert("I;16"), "TIFF"))
    save("tiff", "dpi.tif", pil_bytes(pattern("L", 4, 4), "TIFF", dpi=(200, 200)))
    pages = [pattern("L", 5, 5), pattern("1", 8, 3), pattern("RGB", 4, 2)]
    save("tiff", "three_pages.tif", pil_bytes(pages[0], "TIFF", save_all=True, append_images=pages[1:]))


if __name__ == "__main__":
    jpeg_seeds()
    bmp_seeds()
    pnm_seeds()
    gif_seeds()
    png_seeds()
    tiff_seeds()
    tiff_extra_seeds()
    if len(sys.argv) <= 1:
        tiff_regressions(os.path.join(os.path.dirname(__file__), "regressions", "tiff"))
