#!/usr/bin/env python3
"""Makes corrupt and odd image files from a few small valid pages.

    make_hostile.py OUT_DIR

Writes about 300 files into OUT_DIR: the valid seeds themselves (PNG, JPEG,
TIFF, WebP, BMP, PDF; 16-bit, alpha, grey, palette, 1x1, noise), then cut
copies, bit-flipped copies, copies whose headers state forged sizes, and
decompression bombs (small files that unpack to huge or endless pixel data).
Names are NNN-kind-what.ext; the kinds take turns in the numbering, so the
first N files hold some of every kind. The same run always makes the same
files. Needs numpy, OpenCV and Pillow (/usr/bin/python3 on the build machines).
"""
import io
import os
import random
import struct
import sys
import zlib

import cv2
import numpy as np
from PIL import Image


def text_page(width=300, height=120):
    """A white page with dark blocks laid out as two short lines."""
    page = np.full((height, width, 3), 255, np.uint8)
    for row, words in enumerate(((4, 2, 5), (3, 6))):
        x = 12
        y = 15 + row * 50
        for n in words:
            for _ in range(n):
                cv2.rectangle(page, (x, y), (x + 9, y + 24), (20, 20, 20), -1)
                x += 14
            x += 14
    return page


def encode(ext, image, params=()):
    ok, data = cv2.imencode(ext, image, list(params))
    assert ok, ext
    return data.tobytes()


def pil_bytes(image, fmt, **kw):
    out = io.BytesIO()
    image.save(out, fmt, **kw)
    return out.getvalue()


def png_chunk(kind, body):
    crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


PNG_SIG = b"\x89PNG\r\n\x1a\n"


def png_raw(width, height, depth, color, idat, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, 0)
    return PNG_SIG + png_chunk(b"IHDR", ihdr) + extra + png_chunk(b"IDAT", idat) + png_chunk(
        b"IEND", b"")


def zeros_deflated(count, level=9):
    """count zero bytes, deflated in pieces (never held whole in memory)."""
    z = zlib.compressobj(level)
    piece = bytes(1 << 20)
    out = []
    left = count
    while left > 0:
        n = min(left, len(piece))
        out.append(z.compress(piece[:n]))
        left -= n
    out.append(z.flush())
    return b"".join(out)


def minimal_pdf(media_box="0 0 300 120", content=b"0 g 20 60 100 30 re f 140 60 40 30 re f"):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box.encode() +
        b"] /Contents 4 0 R >>",
        b"<< /Length " + str(len(content)).encode() + b" >>\nstream\n" + content +
        b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1,
                                                                               xref)
    return bytes(out)


def tiff_ifd(width, height, strip_bytes, bits=8, samples=1, compression=1, rows=None):
    """The tags of one page with one strip (its offset patched by tiff_pages)."""
    return [
        (256, 4, 1, width),  # ImageWidth
        (257, 4, 1, height),  # ImageLength
        (258, 3, 1, bits),  # BitsPerSample
        (259, 3, 1, compression),  # Compression
        (262, 3, 1, 1),  # Photometric: black is zero
        (273, 4, 1, 0),  # StripOffsets (patched below)
        (277, 3, 1, samples),  # SamplesPerPixel
        (278, 4, 1, rows if rows is not None else height),  # RowsPerStrip
        (279, 4, 1, len(strip_bytes)),  # StripByteCounts
    ]


def tiff_pages(pages):
    """A little-endian TIFF of (tags, strip) pages, each directory followed by its strip."""
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for i, (entries, strip) in enumerate(pages):
        ifd_size = 2 + 12 * len(entries) + 4
        data_offset = len(out) + ifd_size
        next_ifd = 0 if i + 1 == len(pages) else data_offset + len(strip)
        out += struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            if tag == 273:
                value = data_offset
            if kind == 3:
                out += struct.pack("<HHIHH", tag, kind, count, value, 0)
            else:
                out += struct.pack("<HHII", tag, kind, count, value)
        out += struct.pack("<I", next_ifd)
        out += strip
    return bytes(out)


def tiff_forged(width, height, strip_bytes, **kw):
    """A one-page TIFF whose tags state any size."""
    return tiff_pages([(tiff_ifd(width, height, strip_bytes, **kw), strip_bytes)])


def seeds():
    """(name, ext, bytes) of small valid files."""
    page = text_page()
    grey = cv2.cvtColor(page, cv2.COLOR_BGR2GRAY)
    rng = np.random.default_rng(7)
    noise = rng.integers(0, 256, (200, 200, 3), dtype=np.uint8)
    page16 = page.astype(np.uint16) * 257
    alpha = cv2.cvtColor(page, cv2.COLOR_BGR2BGRA)
    alpha[:, :150, 3] = 0
    one = np.zeros((1, 1, 3), np.uint8)
    rgb = Image.fromarray(page[:, :, ::-1])
    out = [
        ("page", ".png", encode(".png", page)),
        ("page", ".jpg", encode(".jpg", page, [cv2.IMWRITE_JPEG_QUALITY, 90])),
        ("page", ".tif", encode(".tif", page)),
        ("page", ".webp", encode(".webp", page, [cv2.IMWRITE_WEBP_QUALITY, 90])),
        ("page", ".bmp", encode(".bmp", page)),
        ("page", ".pdf", minimal_pdf()),
        ("grey", ".png", encode(".png", grey)),
        ("grey16", ".png", encode(".png", page16)),
        ("rgb16", ".tif", encode(".tif", page16)),
        ("alpha", ".png", encode(".png", alpha)),
        ("alpha", ".webp", encode(".webp", alpha, [cv2.IMWRITE_WEBP_QUALITY, 101])),
        ("alpha", ".tif", encode(".tif", alpha)),
        ("one", ".png", encode(".png", one)),
        ("one", ".jpg", encode(".jpg", one)),
        ("one", ".bmp", encode(".bmp", one)),
        ("noise", ".png", encode(".png", noise)),
        ("noise", ".jpg", encode(".jpg", noise)),
        ("palette", ".png", pil_bytes(rgb.convert("P"), "PNG")),
        ("bilevel", ".png", pil_bytes(rgb.convert("1"), "PNG")),
        ("progressive", ".jpg", pil_bytes(rgb, "JPEG", progressive=True, quality=80)),
        ("cmyk", ".jpg", pil_bytes(rgb.convert("CMYK"), "JPEG")),
        ("pages3", ".tif", pil_bytes(rgb, "TIFF", save_all=True,
                                     append_images=[rgb.rotate(180), rgb.convert("L")])),
        ("lzw", ".tif", pil_bytes(rgb, "TIFF", compression="tiff_lzw")),
    ]
    return out


def truncations(name, ext, data):
    cuts = sorted({0, 1, 8, 16, 33, len(data) // 10, len(data) // 2, len(data) * 9 // 10,
                   len(data) - 1})
    return [(f"{name}-cut{c}", ext, data[:c]) for c in cuts if c < len(data)]


def bit_flips(name, ext, data, rng, flips=(1, 4, 32, 256), copies=2):
    out = []
    for count in flips:
        for copy in range(copies):
            b = bytearray(data)
            # Keep the first 8 bytes (the signature) in half of the copies so the
            # decoder gets past the sniffing and meets the damage.
            low = 8 if copy == 0 and len(b) > 16 else 0
            for _ in range(count):
                i = rng.randrange(low, len(b))
                b[i] ^= 1 << rng.randrange(8)
            out.append((f"{name}-flip{count}x{copy}", ext, bytes(b)))
    return out


def forged_png(data):
    """The seed PNG with its IHDR's size replaced, with and without a fixed CRC."""
    out = []
    for w, h in ((60000, 60000), (30000, 30000), (0, 0), (1, 0x7FFFFFFF), (0x7FFFFFFF, 1),
                 (0xFFFFFFFF, 0xFFFFFFFF), (10000, 10000), (65535, 1)):
        for fix in (True, False):
            b = bytearray(data)
            b[16:24] = struct.pack(">II", w, h)
            if fix:
                b[29:33] = struct.pack(">I", zlib.crc32(bytes(b[12:29])) & 0xFFFFFFFF)
            out.append((f"png-size{w}x{h}{'' if fix else '-badcrc'}", ".png", bytes(b)))
    return out


def forged_jpeg(data):
    """The seed JPEG with its frame header's size replaced."""
    at = data.find(b"\xff\xc0")
    if at < 0:
        at = data.find(b"\xff\xc2")
    out = []
    for w, h in ((30000, 30000), (65535, 65535), (0, 0), (65535, 1), (1, 65535), (10000, 10000)):
        b = bytearray(data)
        b[at + 5:at + 9] = struct.pack(">HH", h, w)
        out.append((f"jpeg-size{w}x{h}", ".jpg", bytes(b)))
    return out


def forged_bmp(data):
    out = []
    for w, h in ((60000, 60000), (-300, 120), (300, -120), (300, -0x7FFFFFFF), (0x7FFFFFFF, 1),
                 (0, 0)):
        b = bytearray(data)
        b[18:26] = struct.pack("<ii", w, h)
        out.append((f"bmp-size{w}x{h}", ".bmp", bytes(b)))
    b = bytearray(data)
    b[10:14] = struct.pack("<I", 0x7FFFFFF0)  # pixel data offset far beyond the file
    out.append(("bmp-offset-far", ".bmp", bytes(b)))
    b = bytearray(data)
    b[28:30] = struct.pack("<H", 7)  # 7 bits per pixel
    out.append(("bmp-depth7", ".bmp", bytes(b)))
    return out


def forged_webp(data):
    """The seed lossy WebP with its VP8 frame size (14 bits a side) at the top."""
    out = []
    at = data.find(b"\x9d\x01\x2a")
    for w, h in ((16383, 16383), (0, 0), (1, 16383)):
        b = bytearray(data)
        b[at + 3:at + 7] = struct.pack("<HH", w, h)
        out.append((f"webp-size{w}x{h}", ".webp", bytes(b)))
    # An extended header (VP8X) whose canvas is 16M x 16M around the same frame.
    vp8x = b"VP8X" + struct.pack("<I", 10) + b"\x00\x00\x00\x00" + (0xFFFFFF).to_bytes(
        3, "little") * 2
    body = b"WEBP" + vp8x + data[12:]
    out.append(("webp-canvas16Mx16M", ".webp", b"RIFF" + struct.pack("<I", len(body)) + body))
    b = bytearray(data)
    b[4:8] = struct.pack("<I", 0xFFFFFFF0)  # RIFF size far past the end
    out.append(("webp-riff-size", ".webp", bytes(b)))
    return out


def forged_tiff():
    strip = bytes(300 * 120)
    out = [
        ("tiff-size60000x60000", ".tif", tiff_forged(60000, 60000, strip)),
        ("tiff-size0x0", ".tif", tiff_forged(0, 0, strip)),
        ("tiff-size1x4000000000", ".tif", tiff_forged(1, 4000000000, strip)),
        ("tiff-size300x120-bits64", ".tif", tiff_forged(300, 120, strip, bits=64)),
        ("tiff-size300x120-samples9", ".tif", tiff_forged(300, 120, strip, samples=9)),
        ("tiff-size300x120-rows0", ".tif", tiff_forged(300, 120, strip, rows=0)),
        ("tiff-size300x120-shortstrip", ".tif", tiff_forged(300, 120, strip[:100])),
        ("tiff-size300x120-compression999", ".tif", tiff_forged(300, 120, strip,
                                                                 compression=999)),
    ]
    # A loop: the next-IFD pointer points back at the first directory.
    loop = bytearray(tiff_forged(300, 120, strip))
    count = struct.unpack("<H", loop[8:10])[0]
    loop[10 + 12 * count:14 + 12 * count] = struct.pack("<I", 8)
    out.append(("tiff-ifd-loop", ".tif", bytes(loop)))
    return out


def bombs():
    """Small files that unpack to much more than they hold."""
    out = []
    # 60000 x 60000 one-bit page of zeros: 450 MB of rows in ~450 KB.
    row = 60000 // 8 + 1
    out.append(("png-1bit-60000", ".png", png_raw(60000, 60000, 1, 0,
                                                        zeros_deflated(row * 60000))))
    # Exactly at the default pixel limit: 10000 x 10000 RGBA at 16 bits (800 MB unpacked).
    row = 10000 * 8 + 1
    out.append(("png-rgba16-10000", ".png", png_raw(10000, 10000, 16, 6,
                                                          zeros_deflated(row * 10000))))
    # 9000 x 9000 grey: under the limit, 81 MB unpacked from ~80 KB.
    out.append(("png-grey-9000", ".png", png_raw(9000, 9000, 8, 0,
                                                       zeros_deflated(9001 * 9000))))
    # A 300 x 120 header whose IDAT inflates to 200 MB: more data than the rows need.
    out.append(("png-idat-overflow", ".png", png_raw(300, 120, 8, 2,
                                                           zeros_deflated(200 << 20))))
    # Many IDAT chunks of one empty stored block each.
    many = b"".join(png_chunk(b"IDAT", b"") for _ in range(20000))
    out.append(("png-many-chunks", ".png", PNG_SIG + png_chunk(
        b"IHDR", struct.pack(">IIBBBBB", 300, 120, 8, 0, 0, 0, 0)) + many + png_chunk(
            b"IDAT", zlib.compress(bytes(301 * 120))) + png_chunk(b"IEND", b"")))
    # A zTXt chunk that inflates to 100 MB before the image data.
    ztxt = png_chunk(b"zTXt", b"Comment\x00\x00" + zeros_deflated(100 << 20))
    out.append(("png-ztxt", ".png", png_raw(300, 120, 8, 0, zlib.compress(bytes(301 * 120)),
                                                 extra=ztxt)))
    # A TIFF claiming 60000 x 60000 with a deflated strip of zeros.
    out.append(("tiff-deflate-60000", ".tif", tiff_forged(
        60000, 60000, zeros_deflated(60000 * 60000 // 64), compression=8)))
    # A deflated TIFF strip under the limit: 9000 x 9000 grey.
    out.append(("tiff-deflate-9000", ".tif", tiff_forged(
        9000, 9000, zeros_deflated(9000 * 9000), compression=8)))
    # A small first page, then one of 30000 x 30000 (and one of 60000 x 60000) in
    # deflated zeros: only the first page's header is in front.
    small = bytes(300 * 120)
    for side in (30000, 60000):
        big = zeros_deflated(side * side // 8)
        out.append((f"tiff-page2-{side}", ".tif", tiff_pages([
            (tiff_ifd(300, 120, small), small),
            (tiff_ifd(side, side, big, compression=8), big)])))
    # A PDF whose page is 200 x 200 inches (60000 x 60000 pixels at 300 dpi).
    out.append(("pdf-page-14400pt", ".pdf", minimal_pdf("0 0 14400 14400")))
    out.append(("pdf-page-huge", ".pdf", minimal_pdf("0 0 1e9 1e9")))
    return out


def odd_files():
    return [
        ("empty", ".png", b""),
        ("empty", ".pdf", b""),
        ("sig-only", ".png", PNG_SIG),
        ("sig-only", ".jpg", b"\xff\xd8\xff"),
        ("sig-only", ".pdf", b"%PDF-"),
        ("sig-only", ".tif", b"II*\x00"),
        ("sig-only", ".webp", b"RIFF\x00\x00\x00\x00WEBP"),
        ("sig-only", ".bmp", b"BM"),
        ("text", ".png", b"this is not an image\n" * 10),
        ("zeros", ".jpg", bytes(4096)),
        ("noise-bytes", ".png", random.Random(3).randbytes(8192)),
        ("noise-bytes", ".tif", b"II*\x00" + random.Random(4).randbytes(8192)),
        ("pdf-encrypted", ".pdf", minimal_pdf().replace(
            b"/Root 1 0 R", b"/Root 1 0 R /Encrypt << /Filter /Standard /V 1 /R 2 /O (x) "
            b"/U (x) /P -4 >>")),
        ("pdf-no-pages", ".pdf", minimal_pdf().replace(b"/Kids [3 0 R] /Count 1",
                                                       b"/Kids [] /Count 0")),
        ("pdf-count-huge", ".pdf", minimal_pdf().replace(b"/Count 1", b"/Count 2147483647")),
    ]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(21)
    seed_files = seeds()
    by_ext = {}
    for name, ext, data in seed_files:
        by_ext.setdefault(ext, data)
    kinds = {
        "seed": list(seed_files),
        "cut": [t for n, e, d in seed_files for t in truncations(n, e, d)][::2],
        "flip": [f for n, e, d in seed_files for f in bit_flips(n, e, d, rng)],
        "size": forged_png(by_ext[".png"]) + forged_jpeg(by_ext[".jpg"]) +
        forged_bmp(by_ext[".bmp"]) + forged_webp(by_ext[".webp"]) + forged_tiff(),
        "bomb": bombs(),
        "odd": odd_files(),
    }
    # The flips outnumber everything: keep a share so the total stays near 300.
    kinds["flip"] = kinds["flip"][::2]
    ordered = []
    queues = [list(v) for v in kinds.values()]
    names = list(kinds)
    while any(queues):
        for kind, queue in zip(names, queues):
            if queue:
                ordered.append((kind,) + queue.pop(0))
    # Files already there with the same bytes are left alone: a run reading
    # them while this one goes on never finds one missing.
    wanted = {}
    for i, (kind, name, ext, data) in enumerate(ordered):
        wanted[f"{i:03d}-{kind}-{name}{ext}"] = data
    for old in os.listdir(out_dir):
        if old not in wanted:
            os.remove(os.path.join(out_dir, old))
    for name, data in wanted.items():
        path = os.path.join(out_dir, name)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except OSError:
            pass
        with open(path, "wb") as f:
            f.write(data)
    print(f"{len(ordered)} files in {out_dir}")


if __name__ == "__main__":
    main()
