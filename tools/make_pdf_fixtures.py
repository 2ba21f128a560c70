#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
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


def autospaced():
    # Word and LibreOffice set Chinese and the digits in it a fifth to a third of an em apart, with
    # no space character in between; the last line has spaces typed by its author.
    c = new_canvas("autospaced.pdf")
    size = 14

    def pieces(y, texts):
        x = 72
        for text in texts:
            c.setFont(FONT, size)
            c.drawString(x, y, text)
            x += pdfmetrics.stringWidth(text, FONT, size) + 0.3 * size

    pieces(780, ["案号：（2023）京", "0105", "民初", "12345", "号"])
    pieces(756, ["住址：上海市浦东新区世纪大道", "100", "号"])
    c.drawString(72, 732, "电话 13812345678 words 12 apart")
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


def glyph_numbers():
    # A font whose characters are its glyph numbers, as a subset font without a usable ToUnicode
    # map gives them: the page shows "Tel 13812345678 end", the text reads as control characters.
    to_glyph_numbers = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                        b"/CMapName /GlyphNumbers def /CMapType 2 def\n"
                        b"1 begincodespacerange <00> <FF> endcodespacerange\n"
                        b"1 beginbfchar <20> <0020> endbfchar\n"
                        b"1 beginbfrange <21> <7E> <0001> endbfrange\n"
                        b"endcmap CMapName currentdict /CMap defineresource pop end end")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding"
        b" /ToUnicode 4 0 R >>",
        stream(to_glyph_numbers),
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]"
        b" /Resources << /Font << /F1 3 0 R >> >> /Contents 6 0 R >>",
        stream(b"BT /F1 24 Tf 72 760 Td (Tel 13812345678 end) Tj ET"),
    ]
    raw_pdf("glyph_numbers.pdf", objects)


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


# Redacted PDF output. Every page holds a phone number (13812345678 or 13987654321), the word
# table's "秘密词" and text around them that must survive: "保留文字" and "END".
CJK_TTF = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"  # TrueType outlines: embeddable
CJK_OTF = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"


def redact_cid():
    # A CID-keyed font that the file does not embed (Adobe-GB1 ordering).
    c = new_canvas("redact_cid.pdf")
    write_lines(c, ["民事判决书 保留文字", "原告电话13812345678，秘密词在此", "END"])
    c.showPage()
    c.save()


def redact_embedded():
    # An embedded subset of a TrueType font.
    from reportlab.pdfbase.ttfonts import TTFont
    pdfmetrics.registerFont(TTFont("MicroHei", CJK_TTF, subfontIndex=0))
    c = new_canvas("redact_embedded.pdf")
    c.setFont("MicroHei", 14)
    for i, line in enumerate(["保留文字 第一行", "联系13812345678 秘密词 END"]):
        c.drawString(72, 780 - 24 * i, line)
    c.showPage()
    c.save()


def redact_rotated():
    # The page is shown turned by 90 degrees, and one line runs up the page.
    c = new_canvas("redact_rotated.pdf")
    c.setPageRotation(90)
    write_lines(c, ["保留文字 电话13812345678", "秘密词 END"], top=500)
    c.saveState()
    c.translate(300, 200)
    c.rotate(90)
    c.setFont(FONT, 14)
    c.drawString(0, 0, "竖排13987654321保留")
    c.restoreState()
    c.showPage()
    c.save()


def redact_form_xobject():
    # The text is drawn by a form XObject, twice.
    c = new_canvas("redact_form_xobject.pdf")
    c.beginForm("block")
    c.setFont(FONT, 14)
    c.drawString(0, 0, "表单电话13812345678 秘密词")
    c.endForm()
    c.saveState()
    c.translate(72, 700)
    c.doForm("block")
    c.restoreState()
    c.saveState()
    c.translate(72, 600)
    c.doForm("block")
    c.restoreState()
    write_lines(c, ["保留文字 END"])
    c.showPage()
    c.save()


def redact_split_phone():
    # One phone number drawn by two text objects that meet without a gap.
    c = new_canvas("redact_split_phone.pdf")
    c.setFont(FONT, 14)
    head = "保留文字 电话：139"
    c.drawString(72, 780, head)
    c.drawString(72 + pdfmetrics.stringWidth(head, FONT, 14), 780, "87654321 END")
    c.showPage()
    c.save()


def redact_drawn_backwards():
    # A phone number drawn one character at a time from its end to its start, as some producers
    # place glyphs: readers show it in place, in drawing order it reads backwards.
    c = new_canvas("redact_drawn_backwards.pdf")
    c.setFont(FONT, 14)
    c.drawString(72, 780, "保留文字END")
    text = "倒序电话：13987654321"
    x = [72 + pdfmetrics.stringWidth(text[:i], FONT, 14) for i in range(len(text))]
    for i in reversed(range(len(text))):
        c.drawString(x[i], 750, text[i])
    c.showPage()
    c.save()


def gradient_image(path, width=400, height=120):
    from PIL import Image
    image = Image.new("L", (width, height))
    image.putdata([120 + (x * 100) // width for y in range(height) for x in range(width)])
    image.save(path)


def redact_text_over_image():
    # Text drawn over a grey image: the text goes, and the image's pixels under it.
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "grey.png")
        gradient_image(png)
        c = new_canvas("redact_text_over_image.pdf")
        c.drawImage(png, 60, 700, width=400, height=120)
        write_lines(c, ["保留文字 图上电话13812345678", "秘密词 END"], top=780)
        c.showPage()
        c.save()


def text_image(path, lines, dpi=300, size_pt=14, top_pt=36, left_pt=72, width_pt=595, height_pt=300):
    """Renders `lines` as a scan would show them; returns the boxes (in points) of each line."""
    from PIL import Image, ImageDraw, ImageFont
    scale = dpi / 72
    image = Image.new("L", (int(width_pt * scale), int(height_pt * scale)), 255)
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(CJK_OTF, int(size_pt * scale))
    for i, line in enumerate(lines):
        draw.text((left_pt * scale, (top_pt + 28 * i) * scale), line, font=font, fill=0)
    image.save(path)


SCAN_LINES = ["保留文字 扫描件", "电话13812345678 秘密词", "END"]


def scan_text():
    # A scanned page: an image of text and nothing else.
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "scan.png")
        text_image(png, SCAN_LINES)
        c = new_canvas("scan_text.pdf")
        c.drawImage(png, 0, 842 - 300, width=595, height=300)
        c.showPage()
        c.save()


def redact_invisible_layer():
    # A scan with an invisible text layer over it, as OCR programs write them: the same lines,
    # in the same places, in render mode 3.
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "scan.png")
        text_image(png, SCAN_LINES)
        c = new_canvas("redact_invisible_layer.pdf")
        c.drawImage(png, 0, 842 - 300, width=595, height=300)
        for i, line in enumerate(SCAN_LINES):
            t = c.beginText()
            t.setTextRenderMode(3)
            t.setFont(FONT, 14)
            # PIL puts the top of the line box at the given point; the baseline is lower.
            t.setTextOrigin(72, 842 - (36 + 28 * i) - 14)
            t.textLine(line)
            c.drawText(t)
        c.showPage()
        c.save()


def redact_thin_layer():
    # A scan whose invisible text layer holds only its first line: an earlier OCR run missed the
    # lines with the phone number and the word to mask, which only the image shows.
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "scan.png")
        text_image(png, SCAN_LINES)
        c = new_canvas("redact_thin_layer.pdf")
        c.drawImage(png, 0, 842 - 300, width=595, height=300)
        t = c.beginText()
        t.setTextRenderMode(3)
        t.setFont(FONT, 14)
        t.setTextOrigin(72, 842 - 36 - 14)
        t.textLine(SCAN_LINES[0])
        c.drawText(t)
        c.showPage()
        c.save()


def redact_extras():
    # Text beside the pages: document information, a bookmark, a link, a note, a form field.
    c = new_canvas("redact_extras.pdf")
    c.setTitle("案件 13812345678")
    c.setAuthor("秘密词")
    c.setSubject("保留文字")
    write_lines(c, ["保留文字 END"])
    c.bookmarkPage("p1")
    c.addOutlineEntry("书签 13987654321", "p1", level=0)
    c.linkURL("mailto:zhang.san@example.com", (72, 700, 300, 720), relative=0)
    c.textAnnotation("批注 13812345678", Rect=(72, 600, 100, 620), relative=0)
    c.acroForm.textfield(name="phone", value="13987654321", x=72, y=500, width=200, height=20)
    c.showPage()
    c.save()


def redact_attachments():
    # An embedded file, document JavaScript, an opening script and XMP metadata.
    xmp = (b"<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
           b"'http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           b"xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>13812345678</dc:title>"
           b"</rdf:Description></rdf:RDF></x:xmpmeta>")
    content = stream(b"BT /F1 12 Tf 72 760 Td (keep END) Tj ET")
    raw_pdf("redact_attachments.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /OpenAction 9 0 R"
        b" /Names << /EmbeddedFiles << /Names [(notes.txt) 7 0 R] >>"
        b" /JavaScript << /Names [(hello) 9 0 R] >> >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]"
        b" /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        content,
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n" % len(xmp) + xmp +
        b"\nendstream",
        b"<< /Type /Filespec /F (notes.txt) /EF << /F 8 0 R >> >>",
        stream(b"phone 13812345678"),
        b"<< /S /JavaScript /JS (app.alert('13812345678');) >>",
    ])


def redact_fixtures():
    redact_cid()
    redact_embedded()
    redact_rotated()
    redact_form_xobject()
    redact_split_phone()
    redact_drawn_backwards()
    redact_text_over_image()
    scan_text()
    redact_invisible_layer()
    redact_thin_layer()
    redact_extras()
    redact_attachments()


def main():
    pdfmetrics.registerFont(UnicodeCIDFont(FONT))
    os.makedirs(OUT, exist_ok=True)
    case_number()
    autospaced()
    pages_with_blank()
    scan()
    encrypted()
    truncated()
    nul_in_text()
    glyph_numbers()
    broken_page_tree()
    bombs()
    redact_fixtures()
    return 0


if __name__ == "__main__":
    sys.exit(main())
