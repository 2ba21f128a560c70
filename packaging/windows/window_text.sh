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
source "$(dirname "$0")/window_lib.sh"

start_velmora "$exe"
[[ -n $(find_window "Velmora-敏感词过滤工具" 120) ]] || finish 2
shot_home_page "$shot" || finish 3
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
