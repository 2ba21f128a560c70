#!/usr/bin/python3
"""Writes the small PDF files of tests/fixtures/pdf/.

Run with Debian's python3 (it has reportlab): /usr/bin/python3 tools/make_pdf_fixtures.py
The output is reproducible (reportlab's invariant mode), so re-running it changes no file.
"""
import os
import sys
import zlib

from reportlab.lib.pdfencrypt import StandardEncryption
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfgen import canvas

FONT = "STSong-Light"  # a built-in CID font: Chinese text without a font file
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "pdf")


def new_canvas(name, **kwargs):
    return canvas.Canvas(os.path.join(OUT, name), invariant=1, pageCompression=0, **kwargs)


def write_lines(c, lines, top=780):
    c.setFont(FONT, 14)
    for i, line in enumerate(lines):
        c.drawString(72, top - 24 * i, line)


def case_number(name="case_number.pdf", **kwargs):
    c = new_canvas(name, **kwargs)
    write_lines(c, ["民事判决书", "（2023）京0105民初12345号", "原告：李四"])
    c.showPage()
    c.save()


def pages_with_blank():
    c = new_canvas("pages_with_blank.pdf")
    write_lines(c, ["第一页"])
    c.showPage()
    c.showPage()  # a page with nothing on it
    write_lines(c, ["第三页 秘密词"])
    c.showPage()
    c.save()


def scan():
    # Drawn shapes only, like a scanned page: there is no text to extract.
    c = new_canvas("scan.pdf")
    for i in range(2):
        c.setFillGray(0.3 + 0.3 * i)
        c.rect(72, 500, 400, 200, fill=1, stroke=0)
        c.showPage()
    c.save()


def encrypted():
    case_number("encrypted.pdf",
                encrypt=StandardEncryption("user-secret", ownerPassword="owner-secret"))


def truncated():
    with open(os.path.join(OUT, "case_number.pdf"), "rb") as f:
        data = f.read()
    with open(os.path.join(OUT, "truncated.pdf"), "wb") as f:
        f.write(data[: len(data) // 3])


def raw_pdf(name, objects):
    """Writes objects 1..n (bytes, without "n 0 obj") as a PDF whose catalog is object 1."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def stream(data, filters=0):
    """A stream object of `data`, deflated `filters` times over."""
    for _ in range(filters):
        data = zlib.compress(data, 9)
    decode = b" /Filter [" + b" /FlateDecode" * filters + b" ]" if filters else b""
    return b"<< /Length %d%s >>\nstream\n" % (len(data), decode) + data + b"\nendstream"


# Maps every printable ASCII byte to itself and the byte 0x01 to NULs, as some real fonts do for a
# glyph without a character (poppler reads a lone U+0000 as no mapping, so it takes two).
TO_UNICODE = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
              b"/CMapName /NulOne def /CMapType 2 def\n"
              b"1 begincodespacerange <00> <FF> endcodespacerange\n"
              b"1 beginbfchar <01> <00000000> endbfchar\n"
              b"1 beginbfrange <20> <7E> <0020> endbfrange\n"
              b"endcmap CMapName currentdict /CMap defineresource pop end end")


def text_pdf(name, contents, pages=None):
    """A PDF of one page per content stream, in Helvetica as /F1. Objects: 1 catalog, 2 page tree
    (or `pages` in its place), 3 font, 4 its ToUnicode table, then each page and its content."""
    kids = b" ".join(b"%d 0 R" % (5 + 2 * i) for i in range(len(contents)))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        pages or b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(contents)),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding"
        b" /ToUnicode 4 0 R >>",
        stream(TO_UNICODE),
    ]
    for i, content in enumerate(contents):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]"
                       b" /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (6 + 2 * i))
        objects.append(content)
    raw_pdf(name, objects)


def text_page(*lines):
    ops = [b"BT /F1 12 Tf 72 760 Td 14 TL"]
    ops += [b"(" + line + b") Tj T*" for line in lines]
    ops.append(b"ET")
    return stream(b"\n".join(ops))


def nul_in_text():
    # A glyph that maps to U+0000 inside a phone number, with more text after it on the page.
    text_pdf("nul_in_text.pdf", [text_page(b"Tel 139\x0112345678 end", b"after the nul")])


def broken_page_tree():
    # The catalog's page tree is a number: the file opens, but it has no pages to read.
    text_pdf("broken_page_tree.pdf", [text_page(b"unreachable")], pages=b"42")


# 218 million characters of text, all drawn at one spot of the page (text beyond the page would
# be dropped), deflated twice to a few kilobytes: reading it needs gigabytes of memory, as the
# decompression bombs found in the wild do.
def memory_bomb_page():
    line = b"1 0 0 1 72 400 Tm (" + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 2 + b") Tj\n"
    return stream(b"BT /F1 12 Tf\n" + line * (4 << 20) + b"ET", filters=2)


# Graphics operators without text: 1.5 GB of "q Q " keeps a reader busy for minutes on little
# memory.
def time_bomb_page():
    return stream(b"q Q " * (384 << 20), filters=2)


def bombs():
    text_pdf("memory_bomb.pdf", [memory_bomb_page()])
    text_pdf("time_bomb.pdf", [time_bomb_page()])
    # A readable first page before the bomb: the text of the first page must survive.
    text_pdf("bomb_after_text.pdf", [text_page(b"first page 13912345678"), memory_bomb_page()])


def main():
    pdfmetrics.registerFont(UnicodeCIDFont(FONT))
    os.makedirs(OUT, exist_ok=True)
    case_number()
    pages_with_blank()
    scan()
    encrypted()
    truncated()
    nul_in_text()
    broken_page_tree()
    bombs()
    return 0


if __name__ == "__main__":
    sys.exit(main())
