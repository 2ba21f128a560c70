#!/usr/bin/env bash
# SPDX-License-Identifier: AGPL-3.0-or-later
# Runs inside xvfb-run (1280x860): starts the packaged window under wine, waits for its title,
# saves a screenshot of the home page, picks INPUT through the file dialog, starts the run and
# waits for the completion dialog, saving a screenshot of it.
#   window_check.sh VELMORA_EXE FRAMEBUFFER_FILE INPUT_WINDOWS_PATH SHOT_HOME SHOT_DONE
# Exits 0 when the run completed, 2 when no window with the title appeared, 3 when the file dialog
# did not open, 4 when the run's completion dialog did not appear.
set -uo pipefail
exe=$1 fb=$2 input=$3 shot_home=$4 shot_done=$5
source "$(dirname "$0")/window_lib.sh"

start_velmora "$exe"
main=$(find_window "Velmora-敏感词过滤工具" 120)
[[ -n $main ]] || finish 2
shot_home_page "$shot_home"

# The keyboard, not coordinates, finds the page's first "浏览..." (the page's layout changes): the
# focus starts in the sidebar and Tab walks the home page from the top, past the read-only input
# field to that button, the first control on the page that Space acts on. Each step presses Space
# and looks for the file dialog, so a focus chain one widget longer or shorter still gets there.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
sleep 1
dialog=""
for step in $(seq 0 6); do
  ((step > 0)) && xdotool key Tab
  xdotool key space
  dialog=$(find_window "选择要处理的文件" 3)
  [[ -n $dialog ]] && break
done
[[ -n $dialog ]] || finish 3
sleep 1
xdotool type --delay 20 "$input"
xdotool key Return
sleep 2
# Enter starts the run from anywhere on the home page; the output folder defaults to the input's.
xdotool windowactivate --sync "$main" >/dev/null 2>&1
xdotool key Return
# A loaded machine can keep wine's message box from mapping for a while after the run's end.
done_box=$(find_window "成功" 180)
if [[ -z $done_box ]]; then
  shot "$shot_done" # what the screen showed instead
  finish 4
fi
sleep 1
shot "$shot_done"
finish 0
