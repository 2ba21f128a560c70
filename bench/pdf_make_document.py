#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the PDF benchmark documents into bench/data/:

  pdf_bench_10.pdf, pdf_bench_50.pdf, pdf_bench_100.pdf  text pages of court-judgment prose (about
                                                          36 lines a page, in a Chinese CID font)
  pdf_scan_8.pdf, pdf_scan_page.png                      8 scanned pages (300 dpi images of text,
                                                          no text layer) and the image of one

Usage: /usr/bin/python3 bench/pdf_make_document.py [DIR]   (default bench/data)
Generated from a fixed seed: every run writes the same documents.
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfgen import canvas

FONT = "STSong-Light"
CJK_OTF = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
LINE = 34  # characters a line
SENTENCES = [
    "原告张三，男，汉族，住北京市朝阳区建国路88号3单元502室，联系电话13812345678。",
    "被告某某科技有限公司，统一社会信用代码91110105MA01ABCD2X，住所地上海市浦东新区世纪大道100号。",
    "案号：（2023）京0105民初12345号，本案由北京市朝阳区人民法院审理。",
    "委托诉讼代理人李四，电子邮箱lisi.lawyer@example.com，身份证号110105199003071234。",
    "原告向本院提出诉讼请求：判令被告支付货款人民币壹拾万元及利息。",
    "被告辩称，双方之间不存在买卖合同关系，请求驳回原告的全部诉讼请求。",
    "付款账户6222021234567890123，开户行中国工商银行北京分行。",
    "本院认为，当事人对自己提出的主张，有责任提供证据。",
    "经审理查明，二〇二二年三月一日，双方签订《设备采购合同》一份。",
]


def page_lines(rng, count):
    text = "".join(rng.choice(SENTENCES) for _ in range(count * 2))
    return [text[i:i + LINE] for i in range(0, LINE * count, LINE)]


def text_pdf(path, pages, rng):
    c = canvas.Canvas(path, invariant=1)
    for _ in range(pages):
        c.setFont(FONT, 14)
        for i, line in enumerate(page_lines(rng, 36)):
            c.drawString(60, 800 - 21 * i, line)
        c.showPage()
    c.save()


def scan_image(path, rng):
    scale = 300 / 72
    image = Image.new("L", (int(595 * scale), int(842 * scale)), 255)
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(CJK_OTF, int(14 * scale))
    for i, line in enumerate(page_lines(rng, 30)):
        draw.text((60 * scale, (40 + 24 * i) * scale), line, font=font, fill=0)
    image.save(path)


def scan_pdf(path, image, pages):
    c = canvas.Canvas(path, invariant=1)
    for _ in range(pages):
        c.drawImage(image, 0, 0, width=595, height=842)
        c.showPage()
    c.save()


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
    os.makedirs(out, exist_ok=True)
    pdfmetrics.registerFont(UnicodeCIDFont(FONT))
    rng = random.Random(21)
    for pages in (10, 50, 100):
        text_pdf(os.path.join(out, "pdf_bench_%d.pdf" % pages), pages, rng)
    png = os.path.join(out, "pdf_scan_page.png")
    scan_image(png, rng)
    scan_pdf(os.path.join(out, "pdf_scan_8.pdf"), png, 8)
    return 0


if __name__ == "__main__":
    sys.exit(main())
