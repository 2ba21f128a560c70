#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Converts the XWD frame buffer that Xvfb writes with -fbdir (32 bits per pixel, TrueColor) into
a PNG, for screenshots of the window under wine. Usage: xwd_to_png.py Xvfb_screen0 OUT.png
Exits with 3, writing nothing, while the screen is still all black (nothing drawn yet)."""
import struct
import sys

from PIL import Image


def main(source, target):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height = fields[4], fields[5]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    byte_order = fields[7]
    ncolors = fields[19]
    if version != 7 or bits_per_pixel != 32:
        sys.exit("xwd_to_png: only 32-bit XWD version 7 frame buffers are read")
    start = header_size + ncolors * 12
    raw = data[start:start + bytes_per_line * height]
    mode = "BGRX" if byte_order == 0 else "XRGB"
    image = Image.frombytes("RGB", (width, height), raw, "raw", mode, bytes_per_line)
    if image.getbbox() is None:
        sys.exit(3)
    image.save(target)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
