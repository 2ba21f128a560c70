# SPDX-License-Identifier: AGPL-3.0-or-later
# What the window checks share; sourced by window_text.sh, window_check.sh and installer_pages.sh,
# which run inside xvfb-run. The sourcing script sets `fb` (the framebuffer file).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Saves the screen as the PNG file $1.
shot() { /usr/bin/python3 "$here/xwd_to_png.py" "$fb" "$1"; }

# The id of a visible window whose title matches $1, waited for up to $2 seconds; empty when none
# appeared.
find_window() {
  local id=""
  for _ in $(seq "$2"); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [[ -n $id ]] && break
    sleep 1
  done
  echo "$id"
}

# Starts the program $1 under wine in the background; finish ends it.
start_velmora() {
  LC_ALL=C.UTF-8 wine "$1" >/dev/null 2>&1 &
  app=$!
}

# Ends the program and exits with status $1. The window may not end on taskkill (wine leaves it
# running behind its completion box): the prefix's server then ends every program of this prefix,
# which is the check's own.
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

# Saves the home page once it is drawn as $1: the first screenshot that can be taken, then
# another once the page's last widgets are in.
shot_home_page() {
  for _ in $(seq 30); do
    sleep 1
    shot "$1" 2>/dev/null && break
  done
  sleep 3
  shot "$1"
}
