#!/usr/bin/python3
"""Writes the small PDF files of tests/fixtures/pdf/.

Run with Debian's python3 (it has reportlab): /usr/bin/python3 tools/make_pdf_fixtures.py
The output is reproducible (reportlab's invariant mode), so re-running it changes no file.
"""
import os
import sys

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


def main():
    pdfmetrics.registerFont(UnicodeCIDFont(FONT))
    os.makedirs(OUT, exist_ok=True)
    case_number()
    pages_with_blank()
    scan()
    encrypted()
    truncated()
    return 0


if __name__ == "__main__":
    sys.exit(main())
