#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# OCR of one scanned page: the tesseract command on the 300 dpi page image, against pdf_bench's
# OcrPages/1/1 (render the same page from the PDF at 300 dpi, then read it), both on one thread.
# Usage: bench/pdf_compare.sh [BUILD_DIR]   (after /usr/bin/python3 bench/pdf_make_document.py)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
data=$root/bench/data
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export OMP_THREAD_LIMIT=1
runs=3
start=$(date +%s.%N)
for ((i = 0; i < runs; i++)); do
  tesseract "$data/pdf_scan_page.png" "$out/page" -l chi_sim+eng --psm 3 >/dev/null 2>&1
done
end=$(date +%s.%N)
echo "tesseract command: $(echo "($end - $start) * 1000 / $runs" | bc -l | cut -d. -f1) ms a page"
"$build/bench/pdf_bench" --benchmark_filter='OcrPages/1/1' "$data" 2>/dev/null | grep OcrPages
