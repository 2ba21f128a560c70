#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the .docx fixtures of the thorough-mode tests into tests/fixtures/docx/.

Run with Debian's Python, which has python-docx:  /usr/bin/python3 tools/make_thorough_fixtures.py
everywhere.docx holds the mobile number 13812345678 in every place a .docx can carry text: the
body, a header (with a mailto: link), a footer (with a tel: link), a footnote, an endnote, a comment, a text box in
its DrawingML and its VML form, a nested table, a block-level content control and the core,
extended and custom document properties; its comment's author is in the people part too. Its
first-page header holds nothing to mask.
broken_header.docx has a header that is not well-formed XML.
inventory.docx holds the number in every other place a .docx can carry text: the alternative text
and link of a picture, a VML shape's alternative text, a link's tooltip, a phonetic guide, an
equation, a legacy form field, a content control's name and tag, runs in alternate content, an
element Word does not define, bound custom XML data, the building blocks, SmartArt data, a chart,
document variables, the attached template's path, the template, titles of parts, link list,
category and status properties, an unknown part, an embedded document and the zip comment.
objects.docx holds the number in parts that cannot be masked in place and in names that others
point to: an OLE object shown by its picture, a chart whose workbook is embedded, chunks of HTML,
plain text and RTF, a bookmark that a REF field over two runs, a PAGEREF field and a link
refer to, and an attribute Word does not define.
"""
import io
import os
import sys
import zipfile

from docx import Document
from docx.opc.constants import CONTENT_TYPE as CT
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.opc.packuri import PackURI
from docx.opc.part import Part
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_docx_fixtures import (  # noqa: E402
    OUT, PHONE, add_footnote, append_xml, saved, tiny_png, write_zip)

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


W14 = "http://schemas.microsoft.com/office/word/2010/wordml"
MATH = "http://schemas.openxmlformats.org/officeDocument/2006/math"
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def add_entry(entries, name, content_type, xml):
    entries[name] = (DECLARATION + xml).encode()
    types = entries["[Content_Types].xml"].decode()
    entries["[Content_Types].xml"] = types.replace(
        "</Types>", '<Override PartName="/%s" ContentType="%s"/></Types>' % (name, content_type)
    ).encode()


def relate(entries, rels_name, rid, rel_type, target, external=False):
    rels = entries.get(rels_name, (DECLARATION + '<Relationships xmlns="http://schemas.'
                                   'openxmlformats.org/package/2006/relationships">'
                                   '</Relationships>').encode()).decode()
    mode = ' TargetMode="External"' if external else ""
    entries[rels_name] = rels.replace(
        "</Relationships>", '<Relationship Id="%s" Type="%s" Target="%s"%s/></Relationships>'
        % (rid, rel_type, target, mode)).encode()


def inventory_body(doc):
    w = nsdecls("w")
    wr = nsdecls("w", "r")
    p = doc.add_paragraph("图片")
    p.add_run().add_picture(io.BytesIO(tiny_png()))
    xml = doc.element.xml
    del xml
    for doc_pr in doc.element.body.iter("{http://schemas.openxmlformats.org/drawingml/2006/"
                                        "wordprocessingDrawing}docPr"):
        doc_pr.set("descr", "C:\\Users\\张三\\%s.png" % PHONE)
        doc_pr.set("title", "照片 " + PHONE)
        doc_pr.append(parse_xml('<a:hlinkClick xmlns:a="%s" %s r:id="rId80" tooltip="%s"/>'
                                % (A, nsdecls("r"), "拨打 " + PHONE)))
    for c_nv_pr in doc.element.body.iter("{http://schemas.openxmlformats.org/drawingml/2006/"
                                         "picture}cNvPr"):
        c_nv_pr.set("descr", "图 " + PHONE)
    p = doc.add_paragraph("形状")
    append_xml(p, '<w:r %s><w:pict><v:rect xmlns:v="urn:schemas-microsoft-com:vml" '
                  'style="width:20pt;height:10pt" alt="框 %s"/></w:pict></w:r>' % (w, PHONE))
    p = doc.add_paragraph("提示")
    append_xml(p, '<w:hyperlink %s w:anchor="top" w:tooltip="电话 %s"><w:r><w:t>链接</w:t></w:r>'
                  '</w:hyperlink>' % (w, PHONE))
    p = doc.add_paragraph("注音")
    append_xml(p, '<w:r %s><w:ruby><w:rubyPr><w:rubyAlign w:val="center"/><w:hps w:val="10"/>'
                  '<w:hpsRaise w:val="18"/><w:hpsBaseText w:val="21"/><w:lid w:val="zh-CN"/>'
                  '</w:rubyPr><w:rt><w:r><w:t>%s</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>%s</w:t>'
                  '</w:r></w:rubyBase></w:ruby></w:r>' % (w, PHONE, PHONE))
    p = doc.add_paragraph("公式")
    append_xml(p, '<m:oMath xmlns:m="%s"><m:r><m:t>%s</m:t></m:r></m:oMath>' % (MATH, PHONE))
    p = doc.add_paragraph("表单")
    append_xml(p, '<w:r %s><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="Text1"/>'
                  '<w:enabled/><w:calcOnExit w:val="0"/><w:helpText w:type="text" w:val="帮助 %s"/>'
                  '<w:statusText w:type="text" w:val="状态 %s"/><w:textInput><w:default '
                  'w:val="%s"/></w:textInput></w:ffData></w:fldChar></w:r>' % (w, PHONE, PHONE, PHONE))
    append_xml(p, '<w:r %s><w:instrText xml:space="preserve"> FORMTEXT </w:instrText></w:r>' % w)
    append_xml(p, '<w:r %s><w:fldChar w:fldCharType="separate"/></w:r>' % w)
    append_xml(p, '<w:r %s><w:t>填写</w:t></w:r>' % w)
    append_xml(p, '<w:r %s><w:fldChar w:fldCharType="end"/></w:r>' % w)
    p = doc.add_paragraph("控件")
    append_xml(p, '<w:sdt %s><w:sdtPr><w:alias w:val="别名 %s"/><w:tag w:val="%s"/>'
                  '<w:dataBinding w:xpath="/data[1]/phone[1]" w:storeItemID="{6E2F1D3A-0000-4000-'
                  '8000-000000000001}"/></w:sdtPr><w:sdtContent><w:r><w:t>绑定</w:t></w:r>'
                  '</w:sdtContent></w:sdt>' % (w, PHONE, PHONE))
    p = doc.add_paragraph("替换")
    append_xml(p, '<mc:AlternateContent %s xmlns:mc="http://schemas.openxmlformats.org/'
                  'markup-compatibility/2006" xmlns:w14="%s"><mc:Choice Requires="w14"><w:r>'
                  '<w:t>选 %s</w:t></w:r></mc:Choice><mc:Fallback><w:r><w:t>备 %s</w:t></w:r>'
                  '</mc:Fallback></mc:AlternateContent>' % (w, W14, PHONE, PHONE))
    p = doc.add_paragraph("未知")
    append_xml(p, '<w:r %s><w:unknownThing>%s</w:unknownThing></w:r>' % (w, PHONE))
    del wr


def inventory_parts(entries):
    w = nsdecls("w")
    doc_rels = "word/_rels/document.xml.rels"
    relate(entries, doc_rels, "rId80", REL + "hyperlink", "tel:" + PHONE, external=True)
    add_entry(entries, "customXml/item2.xml", "application/xml", "<data><phone>%s</phone></data>"
              % PHONE)
    relate(entries, doc_rels, "rId81", REL + "customXml", "../customXml/item2.xml")
    add_entry(entries, "word/glossary/document.xml",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document.glossary"
              "+xml",
              '<w:glossaryDocument %s><w:docParts><w:docPart><w:docPartPr><w:name w:val="电话"/>'
              '</w:docPartPr><w:docPartBody><w:p><w:r><w:t>构件 %s</w:t></w:r></w:p>'
              '</w:docPartBody></w:docPart></w:docParts></w:glossaryDocument>' % (w, PHONE))
    relate(entries, doc_rels, "rId82", REL + "glossaryDocument", "glossary/document.xml")
    add_entry(entries, "word/diagrams/data1.xml",
              "application/vnd.openxmlformats-officedocument.drawingml.diagramData+xml",
              '<dgm:dataModel xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram"'
              ' xmlns:a="%s"><dgm:ptLst><dgm:pt modelId="{00000000-0000-0000-0000-000000000001}">'
              '<dgm:prSet phldrT="[%s]"/><dgm:t><a:bodyPr/><a:p><a:r><a:t>图示 %s</a:t></a:r>'
              '</a:p></dgm:t></dgm:pt></dgm:ptLst></dgm:dataModel>' % (A, PHONE, PHONE))
    relate(entries, doc_rels, "rId83", REL + "diagramData", "diagrams/data1.xml")
    add_entry(entries, "word/charts/chart1.xml",
              "application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
              '<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
              'xmlns:a="%s"><c:chart><c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>图表 %s'
              '</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser>'
              '<c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val="1"/><c:pt idx="0">'
              '<c:v>%s</c:v></c:pt></c:strCache></c:strRef></c:tx></c:ser></c:barChart>'
              '</c:plotArea></c:chart></c:chartSpace>' % (A, PHONE, PHONE))
    relate(entries, doc_rels, "rId84", REL + "chart", "charts/chart1.xml")
    settings = entries["word/settings.xml"].decode()
    entries["word/settings.xml"] = settings.replace(
        "</w:settings>", '<w:attachedTemplate %s r:id="rId1"/><w:docVars><w:docVar '
        'w:name="phone" w:val="%s"/></w:docVars></w:settings>' % (nsdecls("r"), PHONE)).encode()
    relate(entries, "word/_rels/settings.xml.rels", "rId1", REL + "attachedTemplate",
           "file:///C:/Users/%E5%BC%A0%E4%B8%89/AppData/Roaming/Microsoft/Templates/" + PHONE
           + ".dotm", external=True)
    app = entries["docProps/app.xml"].decode()
    app = app.replace("<Template>Normal.dotm</Template>", "<Template>%s.dotm</Template>" % PHONE)
    app = app.replace("<vt:lpstr/>", "<vt:lpstr>%s</vt:lpstr>" % PHONE)
    entries["docProps/app.xml"] = app.replace(
        "</Properties>", '<HLinks><vt:vector size="1" baseType="variant"><vt:variant><vt:lpwstr>'
        'tel:%s</vt:lpwstr></vt:variant></vt:vector></HLinks></Properties>' % PHONE).encode()
    core = entries["docProps/core.xml"].decode()
    entries["docProps/core.xml"] = core.replace(
        "<cp:category/>", "<cp:category>案件 %s</cp:category><cp:contentStatus>%s"
        "</cp:contentStatus>" % (PHONE, PHONE)).encode()
    entries["word/unknown/note.xml"] = (DECLARATION + "<note>%s</note>" % PHONE).encode()
    embedded = Document()
    embedded.add_paragraph("嵌入 " + PHONE)
    buffer = io.BytesIO()
    embedded.save(buffer)
    entries["word/embeddings/Microsoft_Word_Document.docx"] = buffer.getvalue()
    return entries


def inventory():
    doc = Document()
    doc.add_paragraph("正文")
    inventory_body(doc)
    path = os.path.join(OUT, "inventory.docx")
    write_zip(path, inventory_parts(saved(doc)))
    with zipfile.ZipFile(path, "a") as z:
        z.comment = ("备注 " + PHONE).encode()


def objects_body(doc):
    w = nsdecls("w")
    p = doc.add_paragraph("对象")
    append_xml(p, '<w:r %s><w:object w:dxaOrig="1440" w:dyaOrig="720"><v:shape %s id="_x0000_i1025"'
                  ' type="#_x0000_t75" style="width:72pt;height:36pt" o:ole=""><v:imagedata '
                  'r:id="rId91" o:title=""/></v:shape><o:OLEObject %s Type="Embed" '
                  'ProgID="Package" ShapeID="_x0000_i1025" DrawAspect="Icon" ObjectID="_1"'
                  ' r:id="rId90"/></w:object></w:r>'
               % (w, 'xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:'
                  'office:office" ' + nsdecls("r"), 'xmlns:o="urn:schemas-microsoft-com:office:'
                  'office" ' + nsdecls("r")))
    body = doc.element.body
    sect = body[-1]
    for rid in ("rId92", "rId93", "rId94"):
        sect.addprevious(parse_xml('<w:altChunk %s r:id="%s"/>' % (nsdecls("w", "r"), rid)))
    p = doc.add_paragraph()
    append_xml(p, '<w:bookmarkStart %s w:id="7" w:name="张三%s"/>' % (w, PHONE))
    append_xml(p, '<w:r %s><w:t>书签</w:t></w:r>' % w)
    append_xml(p, '<w:bookmarkEnd %s w:id="7"/>' % w)
    append_xml(p, '<w:bookmarkStart %s w:id="8" w:name="_GoBack"/>' % w)
    append_xml(p, '<w:bookmarkEnd %s w:id="8"/>' % w)
    p = doc.add_paragraph("见")
    append_xml(p, '<w:r %s><w:fldChar w:fldCharType="begin"/></w:r>' % w)
    append_xml(p, '<w:r %s><w:instrText xml:space="preserve"> REF </w:instrText></w:r>' % w)
    append_xml(p, '<w:r %s><w:instrText xml:space="preserve"> 张三%s \\h </w:instrText></w:r>'
               % (w, PHONE))
    append_xml(p, '<w:r %s><w:fldChar w:fldCharType="separate"/></w:r>' % w)
    append_xml(p, '<w:r %s><w:t>书签</w:t></w:r>' % w)
    append_xml(p, '<w:r %s><w:fldChar w:fldCharType="end"/></w:r>' % w)
    append_xml(p, '<w:fldSimple %s w:instr=" PAGEREF 张三%s \\h "><w:r><w:t>1</w:t></w:r>'
                  '</w:fldSimple>' % (w, PHONE))
    append_xml(p, '<w:hyperlink %s w:anchor="张三%s"><w:r><w:t>跳转</w:t></w:r></w:hyperlink>'
               % (w, PHONE))
    p = doc.add_paragraph("属性")
    append_xml(p, '<w:r %s xmlns:x="urn:example:x" x:note="%s"><w:t>未知属性</w:t></w:r>'
               % (w, PHONE))


def objects_parts(entries):
    doc_rels = "word/_rels/document.xml.rels"
    types = entries["[Content_Types].xml"].decode()
    entries["[Content_Types].xml"] = types.replace(
        "</Types>", '<Default Extension="bin" ContentType="application/vnd.openxmlformats-'
        'officedocument.oleObject"/><Default Extension="xlsx" ContentType="application/vnd.'
        'openxmlformats-officedocument.spreadsheetml.sheet"/></Types>').encode()
    entries["word/embeddings/oleObject1.bin"] = ("OLE 联系人 " + PHONE).encode()
    relate(entries, doc_rels, "rId90", REL + "oleObject", "embeddings/oleObject1.bin")
    entries["word/media/image9.png"] = tiny_png()
    relate(entries, doc_rels, "rId91", REL + "image", "media/image9.png")
    add_entry(entries, "word/afchunk1.htm", "application/xhtml+xml",
              '<html><body><p title="x">网页 %s</p></body></html>' % PHONE)
    relate(entries, doc_rels, "rId92", REL + "aFChunk", "afchunk1.htm")
    add_entry(entries, "word/afchunk2.txt", "text/plain", "文本 %s" % PHONE)
    entries["word/afchunk2.txt"] = ("文本 %s" % PHONE).encode()
    relate(entries, doc_rels, "rId93", REL + "aFChunk", "afchunk2.txt")
    add_entry(entries, "word/afchunk3.rtf", "application/rtf", "")
    entries["word/afchunk3.rtf"] = ("{\\rtf1\\ansi 格式 %s}" % PHONE).encode()
    relate(entries, doc_rels, "rId94", REL + "aFChunk", "afchunk3.rtf")
    add_entry(entries, "word/charts/chart2.xml",
              "application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
              '<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
              'xmlns:a="%s" %s><c:chart><c:plotArea/></c:chart><c:externalData r:id="rId1">'
              '<c:autoUpdate val="0"/></c:externalData></c:chartSpace>' % (A, nsdecls("r")))
    relate(entries, doc_rels, "rId95", REL + "chart", "charts/chart2.xml")
    workbook = io.BytesIO()
    with zipfile.ZipFile(workbook, "w") as z:
        z.writestr("xl/sharedStrings.xml", "<sst><si><t>%s</t></si></sst>" % PHONE)
    entries["word/embeddings/Microsoft_Excel_Worksheet.xlsx"] = workbook.getvalue()
    relate(entries, "word/charts/_rels/chart2.xml.rels", "rId1", REL + "package",
           "../embeddings/Microsoft_Excel_Worksheet.xlsx")
    return entries


def objects():
    doc = Document()
    doc.add_paragraph("正文")
    objects_body(doc)
    write_zip(os.path.join(OUT, "objects.docx"), objects_parts(saved(doc)))


def main():
    os.makedirs(OUT, exist_ok=True)
    everywhere()
    broken_header()
    inventory()
    objects()
    return 0


if __name__ == "__main__":
    sys.exit(main())
