#!/bin/sh
# SPDX-License-Identifier: AGPL-3.0-or-later
# Memory of the largest piece of text: velmora-cli masks a one-line .txt of about 100 MB and a
# .docx whose one paragraph is about 50 MB of XML, and the peak resident size beyond that of a
# two-byte file (the program's fixed start-up memory) is divided by the size of the piece.
# Usage: bench/piece_memory.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
cli="$build/app/cli/velmora-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" APPDATA="$work/home" LOCALAPPDATA="$work/home"
mkdir -p "$HOME"

/usr/bin/python3 - "$work" <<'PY'
import random, sys, zipfile
work = sys.argv[1]
random.seed(1)
pieces = ["本院认为，", "原告张伟与被告李娜买卖合同纠纷一案，", "联系电话13812345678，",
          "北京市朝阳区建国路88号", "email: case@court.example.cn ", "判决如下：",
          "Beijing Qinghe Technology Co., Ltd. "]
def text(megabytes):
    out, n = [], 0
    while n < megabytes << 20:
        p = random.choice(pieces)
        out.append(p)
        n += len(p.encode())
    return "".join(out)
with open(f"{work}/tiny.txt", "w") as f:
    f.write("x\n")
with open(f"{work}/line.txt", "w") as f:
    f.write(text(100) + "\n")
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
body = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {W}><w:body>' \
       f'<w:p><w:r><w:t>{text(50).replace("&", "&amp;")}</w:t></w:r></w:p></w:body></w:document>'
with zipfile.ZipFile(f"{work}/paragraph.docx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml",
               '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.'
               'org/package/2006/content-types"><Default Extension="rels" ContentType="application/'
               'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType'
               '="application/xml"/><Override PartName="/word/document.xml" ContentType="application'
               '/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels",
               '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxml'
               'formats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas'
               '.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/'
               'document.xml"/></Relationships>')
    z.writestr("word/document.xml", body)
with open(f"{work}/paragraph.size", "w") as f:
    f.write(str(len(body.encode())))
PY

peak_kb() {
  /usr/bin/time -f '%M' -o "$work/rss" "$cli" -o "$work/out" "$1" > "$work/log" 2>&1 ||
    { echo "failed: $1"; tail -3 "$work/log"; }
  cat "$work/rss"
}
base=$(peak_kb "$work/tiny.txt")
echo "fixed start-up memory: $((base / 1024)) MB"
for case in "line.txt:$(stat -c %s "$work/line.txt")" "paragraph.docx:$(cat "$work/paragraph.size")"; do
  file=${case%%:*}
  size=${case#*:}
  peak=$(peak_kb "$work/$file")
  echo "$file: piece $((size >> 20)) MB, peak $((peak / 1024)) MB," \
    "$(awk "BEGIN { printf \"%.1f\", ($peak - $base) * 1024 / $size }") bytes per input byte beyond start-up"
done
