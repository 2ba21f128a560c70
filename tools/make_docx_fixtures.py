#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the small .docx fixtures of the .docx tests into tests/fixtures/docx/.

Run with Debian's Python, which has python-docx:  /usr/bin/python3 tools/make_docx_fixtures.py
Every fixture holds the mobile number 13812345678 where the tests expect it masked or kept.
"""
import io
import os
import re
import struct
import sys
import zipfile
import zlib

from docx import Document
from docx.enum.style import WD_STYLE_TYPE
from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_BREAK
from docx.opc.constants import CONTENT_TYPE as CT
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.opc.packuri import PackURI
from docx.opc.part import Part
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls

PHONE = "13812345678"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "docx")


def tiny_png():
    """A 2x2 red PNG, enough for Word and python-docx to place a picture."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + b"\xff\x00\x00" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def append_xml(paragraph, xml):
    paragraph._p.append(parse_xml(xml))


def add_footnote(doc, paragraph, text):
    """python-docx has no footnotes: adds the part and a reference to it by hand."""
    w = nsdecls("w")
    xml = ('<w:footnotes %s><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/>'
           '</w:r></w:p></w:footnote><w:footnote w:type="continuationSeparator" w:id="0"><w:p>'
           '<w:r><w:continuationSeparator/></w:r></w:p></w:footnote><w:footnote w:id="1"><w:p>'
           '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/></w:r>'
           '<w:r><w:t xml:space="preserve"> %s</w:t></w:r></w:p></w:footnote></w:footnotes>'
           % (w, text))
    part = Part(PackURI("/word/footnotes.xml"), CT.WML_FOOTNOTES,
                ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + xml).encode(),
                doc.part.package)
    doc.part.relate_to(part, RT.FOOTNOTES)
    append_xml(paragraph, '<w:r %s><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
                          '<w:footnoteReference w:id="1"/></w:r>' % w)


def formatting():
    """Tabs and a bold run; a bold styled paragraph; line and page breaks; header, footer and a
    footnote."""
    doc = Document()
    p = doc.add_paragraph(style="List Number")
    p.alignment = WD_ALIGN_PARAGRAPH.CENTER
    p.add_run("电话").bold = True
    p.add_run("\t" + PHONE + "\t")
    p.add_run("备注").italic = True

    p = doc.add_paragraph(style="Heading 2")
    p.add_run("本院").bold = True
    p.add_run("认为").bold = True

    p = doc.add_paragraph()
    p.add_run("第一行")
    p.add_run().add_break()
    p.add_run(PHONE)
    p.add_run().add_break(WD_BREAK.PAGE)
    p.add_run("  下一页  ")
    add_footnote(doc, p, "脚注 " + PHONE)

    section = doc.sections[0]
    section.header.paragraphs[0].text = "页眉 " + PHONE
    section.footer.paragraphs[0].text = "页脚 " + PHONE
    # Without the template's creator, editor and thumbnail, the report on this file names only
    # its headers, footers and notes.
    doc.core_properties.author = ""
    doc.core_properties.last_modified_by = ""
    write_zip(os.path.join(OUT, "formatting.docx"), without_thumbnail(saved(doc)))


def table():
    """A phone number in a cell, and another in a table nested in a cell (not visited)."""
    doc = Document()
    doc.add_paragraph("正文 " + PHONE)
    t = doc.add_table(rows=2, cols=2)
    t.cell(0, 0).text = "姓名"
    t.cell(0, 1).text = PHONE
    inner = t.cell(1, 1).add_table(rows=1, cols=1)
    inner.cell(0, 0).text = "内层 " + PHONE
    t.cell(1, 0).paragraphs[0].add_run("第一段")
    t.cell(1, 0).add_paragraph("第二段 " + PHONE)
    doc.save(os.path.join(OUT, "table.docx"))


def markup():
    """Text inside a hyperlink, a content control, tracked changes, fields and bookmarks."""
    doc = Document()
    w = nsdecls("w")

    p = doc.add_paragraph("联系")
    rid = p.part.relate_to("mailto:zhang@example.com", RT.HYPERLINK, is_external=True)
    append_xml(p, '<w:hyperlink %s r:id="%s"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>'
                  '<w:t>%s</w:t></w:r></w:hyperlink>' % (nsdecls("w", "r"), rid, PHONE))
    p.add_run("。")

    p = doc.add_paragraph("号码")
    append_xml(p, '<w:sdt %s><w:sdtPr><w:alias w:val="电话"/><w:id w:val="1"/></w:sdtPr>'
                  '<w:sdtContent><w:r><w:t>%s</w:t></w:r></w:sdtContent></w:sdt>' % (w, PHONE))

    p = doc.add_paragraph("改为")
    append_xml(p, '<w:ins %s w:id="2" w:author="甲" w:date="2024-01-01T00:00:00Z"><w:r>'
                  '<w:t>%s</w:t></w:r></w:ins>' % (w, PHONE))
    append_xml(p, '<w:del %s w:id="3" w:author="甲" w:date="2024-01-01T00:00:00Z"><w:r>'
                  '<w:delText>13900001111</w:delText></w:r></w:del>' % w)

    p = doc.add_paragraph("字段")
    append_xml(p, '<w:fldSimple %s w:instr=" DOCPROPERTY Phone "><w:r><w:t>%s</w:t></w:r>'
                  '</w:fldSimple>' % (w, PHONE))
    for xml in ('<w:r %s><w:fldChar w:fldCharType="begin"/></w:r>',
                '<w:r %s><w:instrText xml:space="preserve"> HYPERLINK "tel:13900001111" </w:instrText></w:r>',
                '<w:r %s><w:fldChar w:fldCharType="separate"/></w:r>',
                '<w:r %s><w:t>拨打</w:t></w:r>',
                '<w:r %s><w:fldChar w:fldCharType="end"/></w:r>'):
        append_xml(p, xml % w)

    p = doc.add_paragraph("书签")
    append_xml(p, '<w:bookmarkStart %s w:id="0" w:name="phone"/>' % w)
    p.add_run(PHONE)
    append_xml(p, '<w:bookmarkEnd %s w:id="0"/>' % w)
    append_xml(p, '<w:smartTag %s w:uri="urn:x" w:element="phone"><w:r><w:t>尾</w:t></w:r>'
                  '</w:smartTag>' % w)
    doc.save(os.path.join(OUT, "markup.docx"))


def image():
    """A picture between the text of a paragraph."""
    doc = Document()
    p = doc.add_paragraph()
    p.add_run("照片")
    p.add_run().add_picture(io.BytesIO(tiny_png()))
    p.add_run(PHONE + "。")
    doc.save(os.path.join(OUT, "image.docx"))


ID_NUMBER = "110105199003071234"
OLD_ID_NUMBER = "110105198001011234"
MAC = "00-1A-2B-3C-4D-5E"


def add_comment(doc, paragraph, anchored, text):
    """python-docx has no comments: adds the part and a comment anchored on the run `anchored`."""
    w = nsdecls("w")
    xml = ('<w:comments %s><w:comment w:id="0" w:author="审核人" w:initials="SH" '
           'w:date="2024-01-01T00:00:00Z"><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:comment>'
           '</w:comments>' % (w, text))
    part = Part(PackURI("/word/comments.xml"), CT.WML_COMMENTS,
                ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + xml).encode(),
                doc.part.package)
    doc.part.relate_to(part, RT.COMMENTS)
    anchored._r.addprevious(parse_xml('<w:commentRangeStart %s w:id="0"/>' % w))
    anchored._r.addnext(parse_xml('<w:commentRangeEnd %s w:id="0"/>' % w))
    append_xml(paragraph, '<w:r %s><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr>'
                          '<w:commentReference w:id="0"/></w:r>' % w)


def in_place():
    """One paragraph for each thing the in-place rewrite must keep, each holding a value that is
    masked: formatted runs, hidden text, a mailto: link, tracked changes, a comment anchor, fields,
    a content control, a picture inside a number, replacements of another length, the two hyphen
    elements and deeply nested smart tags."""
    doc = Document()
    w = nsdecls("w")
    wr = nsdecls("w", "r")

    p = doc.add_paragraph()  # 0: a number split over a bold run and an East Asian font run
    p.add_run("电话" + PHONE[:7]).bold = True
    append_xml(p, '<w:r %s><w:rPr><w:rFonts w:eastAsia="仿宋_GB2312"/><w:sz w:val="32"/>'
                  '</w:rPr><w:t>%s</w:t></w:r>' % (w, PHONE[7:]))

    p = doc.add_paragraph("可见")  # 1: hidden text
    append_xml(p, '<w:r %s><w:rPr><w:vanish/></w:rPr><w:t>隐藏%s</w:t></w:r>' % (w, PHONE))

    p = doc.add_paragraph("邮箱 ")  # 2: a link whose target is the address it shows
    rid = p.part.relate_to("mailto:zhang@example.com", RT.HYPERLINK, is_external=True)
    append_xml(p, '<w:hyperlink %s r:id="%s"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>'
                  '<w:t>zhang@example.com</w:t></w:r></w:hyperlink>' % (wr, rid))

    p = doc.add_paragraph("身份证号：")  # 3: an identity number inserted, another deleted
    append_xml(p, '<w:ins %s w:id="11" w:author="甲" w:date="2024-01-01T00:00:00Z"><w:r>'
                  '<w:t>%s</w:t></w:r></w:ins>' % (w, ID_NUMBER))
    append_xml(p, '<w:del %s w:id="12" w:author="甲" w:date="2024-01-01T00:00:00Z"><w:r>'
                  '<w:delText>%s</w:delText></w:r></w:del>' % (w, OLD_ID_NUMBER))

    p = doc.add_paragraph("当事人")  # 4: a comment anchored on a name
    add_comment(doc, p, p.add_run("张三"), "请核实")
    p.add_run("到庭。")

    p = doc.add_paragraph("拨打")  # 5: a field whose code holds the number, and a simple field
    for xml in ('<w:r %s><w:fldChar w:fldCharType="begin"/></w:r>',
                '<w:r %s><w:instrText xml:space="preserve"> HYPERLINK "tel:' + PHONE + '" '
                '\\o "' + PHONE + '" </w:instrText></w:r>',
                '<w:r %s><w:fldChar w:fldCharType="separate"/></w:r>',
                '<w:r %s><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>' + PHONE + '</w:t></w:r>',
                '<w:r %s><w:fldChar w:fldCharType="end"/></w:r>'):
        append_xml(p, xml % w)
    append_xml(p, '<w:fldSimple %s w:instr=" PAGE \\* MERGEFORMAT "><w:r><w:t>1</w:t></w:r>'
                  '</w:fldSimple>' % w)

    p = doc.add_paragraph("号码")  # 6: a content control
    append_xml(p, '<w:sdt %s><w:sdtPr><w:alias w:val="电话"/><w:id w:val="7"/></w:sdtPr>'
                  '<w:sdtContent><w:r><w:t>%s</w:t></w:r></w:sdtContent></w:sdt>' % (w, PHONE))

    p = doc.add_paragraph()  # 7: a picture between the characters of a number
    p.add_run(PHONE[:7])
    p.add_run().add_picture(io.BytesIO(tiny_png()))
    p.add_run(PHONE[7:])

    p = doc.add_paragraph()  # 8: replacements of another length, over formatted runs
    p.add_run("联系人张").italic = True
    p.add_run("三，邮箱 lisi@example.com。").bold = True

    p = doc.add_paragraph("MAC ")  # 9: a MAC address typed with non-breaking hyphens
    run = p.add_run()
    for i, pair in enumerate(MAC.split("-")):
        if i:
            run._r.append(parse_xml('<w:noBreakHyphen %s/>' % w))
        run._r.append(parse_xml('<w:t %s>%s</w:t>' % (w, pair)))

    p = doc.add_paragraph("证号：")  # 10: an identity number with an optional hyphen in it
    append_xml(p, '<w:r %s><w:t>%s</w:t><w:softHyphen/><w:t>%s</w:t></w:r>'
                  % (w, ID_NUMBER[:10], ID_NUMBER[10:]))

    p = doc.add_paragraph("深处")  # 11: a number inside 33 nested smart tags
    append_xml(p, ('<w:smartTag %s w:uri="urn:x" w:element="t">' % w)
               + '<w:smartTag w:uri="urn:x" w:element="t">' * 32
               + '<w:r><w:t>%s</w:t></w:r>' % PHONE + '</w:smartTag>' * 33)
    doc.save(os.path.join(OUT, "in_place.docx"))


def saved(doc):
    """The package python-docx writes for `doc`, as {name: bytes} in archive order."""
    buffer = io.BytesIO()
    doc.save(buffer)
    with zipfile.ZipFile(buffer) as z:
        return {name: z.read(name) for name in z.namelist()}


def without_thumbnail(entries):
    """The package without the picture of its first page that python-docx's template carries."""
    entries = {name: data for name, data in entries.items() if not name.startswith("docProps/thumbnail")}
    entries["_rels/.rels"] = re.sub(rb'<Relationship [^>]*docProps/thumbnail[^>]*/>', b"",
                                    entries["_rels/.rels"])
    return entries


def write_zip(path, entries, extras=None):
    """Writes {name: bytes}; `extras` gives raw extra-field bytes per name."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if extras and name in extras:
                info.extra = extras[name]
            z.writestr(info, data)


def alternate_main():
    """The main part under another name, as Word Online writes it (word/document22.xml)."""
    doc = Document()
    doc.add_paragraph("电话 " + PHONE)
    entries = saved(doc)
    renamed = {}
    for name, data in entries.items():
        if name == "_rels/.rels":
            data = data.replace(b"word/document.xml", b"word/document22.xml")
        elif name == "[Content_Types].xml":
            data = data.replace(b"/word/document.xml", b"/word/document22.xml")
        name = {"word/document.xml": "word/document22.xml",
                "word/_rels/document.xml.rels": "word/_rels/document22.xml.rels"}.get(name, name)
        renamed[name] = data
    write_zip(os.path.join(OUT, "alternate_main.docx"), renamed)


def unicode_path_field(stored_name, shown_name):
    """An Info-ZIP Unicode path extra field (0x7075) that names the entry `shown_name`."""
    data = struct.pack("<BI", 1, zlib.crc32(stored_name.encode())) + shown_name.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


def crafted_names():
    """Two main parts whose Unicode path fields swap their names: a reader that honours the
    fields shows the one that readers of the stored names take for a spare copy."""
    doc = Document()
    doc.add_paragraph("电话 " + PHONE)
    entries = saved(doc)
    entries["word/document2.xml"] = entries["word/document.xml"].replace(PHONE.encode(), b"-")
    write_zip(os.path.join(OUT, "crafted_names.docx"), entries, {
        "word/document.xml": unicode_path_field("word/document.xml", "word/document2.xml"),
        "word/document2.xml": unicode_path_field("word/document2.xml", "word/document.xml"),
    })


def main():
    os.makedirs(OUT, exist_ok=True)
    formatting()
    table()
    markup()
    image()
    in_place()
    alternate_main()
    crafted_names()
    return 0


if __name__ == "__main__":
    sys.exit(main())
