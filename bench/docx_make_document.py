#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the .docx benchmark document: 20,000 body paragraphs and 200 tables (4 x 3 cells).

Usage: /usr/bin/python3 bench/docx_make_document.py [OUTPUT]   (default bench/data/docx_bench.docx)
The text is court-judgment prose with the kinds of data the pattern rules mask; it is generated from
a fixed seed, so every run writes the same text.
"""
import os
import random
import sys

from docx import Document

PARAGRAPHS = 20_000
TABLES = 200
ROWS, COLS = 4, 3

SENTENCES = [
    "原告张三，男，汉族，住北京市朝阳区建国路88号3单元502室，联系电话13812345678。",
    "被告某某科技有限公司，统一社会信用代码91110105MA01ABCD2X，住所地上海市浦东新区世纪大道100号。",
    "案号：（2023）京0105民初12345号，本案由北京市朝阳区人民法院审理。",
    "委托诉讼代理人李四，电子邮箱lisi.lawyer@example.com，身份证号110105199003071234。",
    "原告向本院提出诉讼请求：判令被告支付货款人民币壹拾万元及利息。",
    "被告辩称，双方之间不存在买卖合同关系，请求驳回原告的全部诉讼请求。",
    "付款账户6222021234567890123，开户行中国工商银行北京分行。",
    "设备MAC地址为00:1A:2B:3C:4D:5E，护照号码E12345678，均由公安机关核实。",
    "本院认为，当事人对自己提出的主张，有责任提供证据。",
    "经审理查明，二〇二二年三月一日，双方签订《设备采购合同》一份。",
]
CELLS = ["姓名", "王五", "电话", "13987654321", "地址", "广州市天河区体育西路191号", "案号",
         "（2024）粤0106民初678号", "备注", "无", "邮箱", "wangwu@example.cn"]


def add_paragraph(doc, rng):
    text = rng.choice(SENTENCES) + rng.choice(SENTENCES)
    shape = rng.randrange(4)
    if shape == 0:
        doc.add_paragraph(text)
    elif shape == 1:  # a bold lead-in and a tab, as in headed clauses
        p = doc.add_paragraph()
        p.add_run("第%d条" % rng.randrange(1, 200)).bold = True
        p.add_run("\t" + text)
    elif shape == 2:  # split over several runs, as edited documents are
        p = doc.add_paragraph()
        for i in range(0, len(text), 9):
            p.add_run(text[i:i + 9]).italic = bool(i % 2)
    else:
        doc.add_paragraph(text, style="List Number")


def add_table(doc, rng):
    table = doc.add_table(rows=ROWS, cols=COLS)
    for r, row in enumerate(table.rows):
        for c, cell in enumerate(row.cells):
            cell.text = CELLS[(r * COLS + c + rng.randrange(3)) % len(CELLS)]


def main(argv):
    root = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(root, "data", "docx_bench.docx")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    rng = random.Random(20240101)
    doc = Document()
    every = PARAGRAPHS // TABLES
    for i in range(PARAGRAPHS):
        add_paragraph(doc, rng)
        if i % every == every - 1:
            add_table(doc, rng)
    doc.save(out)
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
