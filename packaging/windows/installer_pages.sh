#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs inside xvfb-run (1280x860): starts the installer under wine and walks through its pages as a
# user would, pressing Enter on each (next, accept the licence, install into the default folder,
# finish with "启动 Velmora" ticked), saving a screenshot of every page as SHOT_PREFIX-1..5.png and
# one of the program the finish page started as SHOT_PREFIX-program.png.
#   installer_pages.sh SETUP_EXE FRAMEBUFFER_FILE SHOT_PREFIX
# Exits 0 when the installer ran to its end and started the program, 2 when its window did not
# appear, 3 when it did not end, 4 when the program did not start.
set -uo pipefail
setup=$1 fb=$2 prefix=$3
source "$(dirname "$0")/window_lib.sh"
installer_title="Velmora [0-9.]* 安装"
installer_window() { xdotool search --onlyvisible --name "$installer_title" 2>/dev/null | head -n 1; }

LC_ALL=C.UTF-8 wine "$setup" >/dev/null 2>&1 &
pid=$!
[[ -n $(find_window "$installer_title" 60) ]] || { kill "$pid" 2>/dev/null; exit 2; }

# Welcome, licence ("我接受") and folder ("安装"): Enter on each.
press_enter() {
  local id
  id=$(installer_window)
  [[ -n $id ]] || return 1
  xdotool windowactivate --sync "$id" >/dev/null 2>&1
  xdotool key Return
}
for page in 1 2 3; do
  sleep 3 # the page drawn
  shot "$prefix-$page.png"
  press_enter || exit 3
done
# The copy page moves on to the finish page by itself once the uninstaller is written (the copy
# takes a while: poppler's encoding data is some thousand small files); Enter there would only
# open the details.
sleep 3
shot "$prefix-4.png"
installed="$WINEPREFIX/drive_c/Program Files/Velmora/uninstall.exe"
for _ in $(seq 300); do
  [[ -f $installed ]] && break
  sleep 1
done
[[ -f $installed ]] || { kill "$pid"; exit 3; }
sleep 5
shot "$prefix-5.png"
press_enter || exit 3
for _ in $(seq 30); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 1
done
kill -0 "$pid" 2>/dev/null && { kill "$pid"; exit 3; }

[[ -n $(find_window "Velmora-敏感词过滤工具" 60) ]] || exit 4
sleep 3
shot "$prefix-program.png"
wine taskkill /f /im velmora.exe >/dev/null 2>&1
exit 0
