#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs inside xvfb-run (1280x860): starts the packaged window under wine, waits for its title,
# saves a screenshot of the home page and reads its text back with Tesseract (Simplified Chinese
# and English) into TEXT_FILE, blanks removed: Chinese drawn as empty boxes reads as no Chinese.
#   window_text.sh VELMORA_EXE FRAMEBUFFER_FILE SHOT TEXT_FILE
# Exits 0 with the text written, 2 when no window with the title appeared, 3 when nothing could be
# read from the screenshot.
set -uo pipefail
exe=$1 fb=$2 shot=$3 text=$4
here=$(cd "$(dirname "$0")" && pwd)

LC_ALL=C.UTF-8 wine "$exe" >/dev/null 2>&1 &
app=$!
finish() {
  wine taskkill /f /im velmora.exe >/dev/null 2>&1
  for _ in $(seq 10); do
    kill -0 "$app" 2>/dev/null || break
    sleep 1
  done
  kill -0 "$app" 2>/dev/null && wineserver -k
  wait "$app" 2>/dev/null
  exit "$1"
}

main=""
for _ in $(seq 120); do
  main=$(xdotool search --onlyvisible --name "Velmora-敏感词过滤工具" 2>/dev/null | head -n 1)
  [[ -n $main ]] && break
  sleep 1
done
[[ -n $main ]] || finish 2
for _ in $(seq 30); do
  sleep 1
  /usr/bin/python3 "$here/xwd_to_png.py" "$fb" "$shot" 2>/dev/null && break
done
sleep 3 # the page's last widgets
/usr/bin/python3 "$here/xwd_to_png.py" "$fb" "$shot" || finish 3
# Read without the black screen around the window, at twice the size (the window's 9-point text
# is small for Tesseract) and in black and white (its red status lines read poorly in colour).
/usr/bin/python3 - "$shot" "$shot.ocr.png" <<'EOF'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("L")
image = image.crop(image.point(lambda v: 255 if v > 8 else 0).getbbox())
image = image.resize((image.width * 2, image.height * 2), Image.LANCZOS)
image.point(lambda v: 0 if v < 200 else 255).save(sys.argv[2])
EOF
tesseract "$shot.ocr.png" - -l chi_sim+eng 2>/dev/null | tr -d ' \t' >"$text"
rm -f "$shot.ocr.png"
[[ -s $text ]] || finish 3
finish 0
