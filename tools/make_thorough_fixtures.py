#!/usr/bin/python3
"""Writes the .docx fixtures of the thorough-mode tests into tests/fixtures/docx/.

Run with Debian's Python, which has python-docx:  /usr/bin/python3 tools/make_thorough_fixtures.py
everywhere.docx holds the mobile number 13812345678 in every place a .docx can carry text: the
body, a header (with a mailto: link), a footer (with a tel: link), a footnote, an endnote, a comment, a text box in
its DrawingML and its VML form, a nested table, a block-level content control and the core,
extended and custom document properties; its comment's author is in the people part too. Its
first-page header holds nothing to mask.
broken_header.docx has a header that is not well-formed XML.
"""
import os
import sys

from docx import Document
from docx.opc.constants import CONTENT_TYPE as CT
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.opc.packuri import PackURI
from docx.opc.part import Part
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_docx_fixtures import OUT, PHONE, add_footnote, append_xml, saved, write_zip  # noqa: E402

EMAIL = "zhang@example.com"
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
DRAWING_NS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
              'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
              'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
              'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
              'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
              'xmlns:v="urn:schemas-microsoft-com:vml" '
              'xmlns:o="urn:schemas-microsoft-com:office:office"')


def add_part(doc, name, content_type, reltype, xml):
    part = Part(PackURI(name), content_type, (DECLARATION + xml).encode(), doc.part.package)
    doc.part.relate_to(part, reltype)


def add_endnote(doc, paragraph, text):
    w = nsdecls("w")
    add_part(doc, "/word/endnotes.xml", CT.WML_ENDNOTES, RT.ENDNOTES,
             '<w:endnotes %s><w:endnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/>'
             '</w:r></w:p></w:endnote><w:endnote w:type="continuationSeparator" w:id="0"><w:p>'
             '<w:r><w:continuationSeparator/></w:r></w:p></w:endnote><w:endnote w:id="1"><w:p>'
             '<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:endnoteRef/></w:r>'
             '<w:r><w:t xml:space="preserve"> %s</w:t></w:r></w:p></w:endnote></w:endnotes>'
             % (w, text))
    append_xml(paragraph, '<w:r %s><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
                          '<w:endnoteReference w:id="1"/></w:r>' % w)


def add_comment(doc, paragraph, anchored, text):
    """A comment by 张三 (initials ZS) on the run `anchored` of `paragraph`."""
    w = nsdecls("w")
    add_part(doc, "/word/comments.xml", CT.WML_COMMENTS, RT.COMMENTS,
             '<w:comments %s><w:comment w:id="0" w:author="张三" w:date="2024-01-01T00:00:00Z" '
             'w:initials="ZS"><w:p><w:r><w:annotationRef/></w:r><w:r><w:t>%s</w:t></w:r></w:p>'
             '</w:comment></w:comments>' % (w, text))
    append_xml(paragraph, '<w:commentRangeStart %s w:id="0"/>' % w)
    paragraph._p.append(anchored._r)
    append_xml(paragraph, '<w:commentRangeEnd %s w:id="0"/>' % w)
    append_xml(paragraph, '<w:r %s><w:commentReference w:id="0"/></w:r>' % w)


def text_box(text):
    """One text box as Word writes it: DrawingML, and VML for readers without it."""
    content = '<w:txbxContent><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:txbxContent>' % text
    return (
        '<w:r %s><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing>'
        '<wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" '
        'relativeHeight="251659264" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
        '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0'
        '</wp:posOffset></wp:positionH><wp:positionV relativeFrom="paragraph"><wp:posOffset>0'
        '</wp:posOffset></wp:positionV><wp:extent cx="2400000" cy="500000"/>'
        '<wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapTopAndBottom/>'
        '<wp:docPr id="10" name="Text Box 10"/><wp:cNvGraphicFramePr/>'
        '<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/'
        'wordprocessingShape"><wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm>'
        '<a:off x="0" y="0"/><a:ext cx="2400000" cy="500000"/></a:xfrm><a:prstGeom prst="rect">'
        '<a:avLst/></a:prstGeom></wps:spPr><wps:txbx>%s</wps:txbx><wps:bodyPr/></wps:wsp>'
        '</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>'
        '<v:shape id="Text Box 10" o:spid="_x0000_s1026" type="#_x0000_t202" '
        'style="position:absolute;width:189pt;height:39.4pt"><v:textbox>%s</v:textbox>'
        '</v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>'
        % (DRAWING_NS, content, content))


def with_properties(entries):
    """The extended properties name a company and a manager; a custom property holds a number."""
    app = entries["docProps/app.xml"].decode()
    entries["docProps/app.xml"] = app.replace(
        "</Properties>", "<Manager>经理 %s</Manager><Company>公司 %s</Company></Properties>"
        % (PHONE, PHONE)).encode()
    entries["docProps/custom.xml"] = (
        DECLARATION + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/'
        'custom-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/'
        'docPropsVTypes"><property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" '
        'name="联系电话"><vt:lpwstr>%s</vt:lpwstr></property><property '
        'fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="3" name="页数"><vt:i4>3</vt:i4>'
        '</property></Properties>' % PHONE).encode()
    rels = entries["_rels/.rels"].decode()
    entries["_rels/.rels"] = rels.replace(
        "</Relationships>", '<Relationship Id="rId90" Type="%s" Target="docProps/custom.xml"/>'
        "</Relationships>" % RT.CUSTOM_PROPERTIES).encode()
    types = entries["[Content_Types].xml"].decode()
    entries["[Content_Types].xml"] = types.replace(
        "</Types>", '<Override PartName="/docProps/custom.xml" ContentType="%s"/></Types>'
        % CT.OFC_CUSTOM_PROPERTIES).encode()
    return entries


def with_people(entries):
    """The people part Word keeps for comment authors: a name, and an account that names them."""
    w15 = "http://schemas.microsoft.com/office/word/2012/wordml"
    entries["word/people.xml"] = (
        DECLARATION + '<w15:people xmlns:w15="%s"><w15:person w15:author="张三">'
        '<w15:presenceInfo w15:providerId="None" w15:userId="%s"/></w15:person></w15:people>'
        % (w15, EMAIL)).encode()
    rels = entries["word/_rels/document.xml.rels"].decode()
    entries["word/_rels/document.xml.rels"] = rels.replace(
        "</Relationships>", '<Relationship Id="rId91" Type="http://schemas.microsoft.com/office/'
        '2011/relationships/people" Target="people.xml"/></Relationships>').encode()
    types = entries["[Content_Types].xml"].decode()
    entries["[Content_Types].xml"] = types.replace(
        "</Types>", '<Override PartName="/word/people.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.wordprocessingml.people+xml"/></Types>').encode()
    return entries


def everywhere():
    doc = Document()
    w = nsdecls("w")
    doc.core_properties.author = "张三"
    doc.core_properties.last_modified_by = "李四"
    doc.core_properties.title = "合同 " + PHONE
    doc.core_properties.subject = "联系 " + EMAIL

    doc.add_paragraph("正文 " + PHONE)

    p = doc.add_paragraph("注释")
    add_footnote(doc, p, "脚注 " + PHONE)
    add_endnote(doc, p, "尾注 " + PHONE)

    p = doc.add_paragraph("批注")
    add_comment(doc, p, p.add_run("对象"), "批注 " + PHONE)

    p = doc.add_paragraph("修订")
    append_xml(p, '<w:ins %s w:id="5" w:author="王五" w:date="2024-01-01T00:00:00Z"><w:r>'
                  '<w:t>新增</w:t></w:r></w:ins>' % w)

    p = doc.add_paragraph("文本框")
    append_xml(p, text_box("框内 " + PHONE))

    t = doc.add_table(rows=1, cols=1)
    t.cell(0, 0).text = "外层"
    t.cell(0, 0).add_table(rows=1, cols=1).cell(0, 0).text = "内层 " + PHONE

    doc.element.body.sectPr.addprevious(parse_xml(
        '<w:sdt %s><w:sdtPr><w:alias w:val="联系方式"/><w:id w:val="7"/></w:sdtPr><w:sdtContent>'
        '<w:p><w:r><w:t>控件 %s</w:t></w:r></w:p></w:sdtContent></w:sdt>' % (w, PHONE)))

    section = doc.sections[0]
    header = section.header.paragraphs[0]
    header.text = "页眉 " + PHONE + " "
    rid = section.header.part.relate_to("mailto:" + EMAIL, RT.HYPERLINK, is_external=True)
    append_xml(header, '<w:hyperlink %s r:id="%s"><w:r><w:t>邮件</w:t></w:r></w:hyperlink>'
                       % (nsdecls("w", "r"), rid))
    footer = section.footer.paragraphs[0]
    footer.text = "页脚 "
    rid = section.footer.part.relate_to("tel:" + PHONE, RT.HYPERLINK, is_external=True)
    append_xml(footer, '<w:hyperlink %s r:id="%s"><w:r><w:t>%s</w:t></w:r></w:hyperlink>'
                       % (nsdecls("w", "r"), rid, PHONE))
    section.different_first_page_header_footer = True
    section.first_page_header.paragraphs[0].text = "首页页眉"

    write_zip(os.path.join(OUT, "everywhere.docx"), with_people(with_properties(saved(doc))))


def broken_header():
    doc = Document()
    doc.add_paragraph("正文 " + PHONE)
    doc.sections[0].header.paragraphs[0].text = "页眉"
    entries = saved(doc)
    name = next(n for n in entries if n.startswith("word/header"))
    entries[name] = entries[name].replace(b"</w:hdr>", b"")
    write_zip(os.path.join(OUT, "broken_header.docx"), entries)


def main():
    os.makedirs(OUT, exist_ok=True)
    everywhere()
    broken_header()
    return 0


if __name__ == "__main__":
    sys.exit(main())
