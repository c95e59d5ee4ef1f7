#!/bin/bash
# Window mode under a virtual X display: the window shows the embedded page,
# which reaches the program over the transport with the token the window
# handed it (the stand-in page turns #1F6FEB once a command has answered),
# the window carries the program's id as its class and its 32 px icon, and
# the program ends cleanly when asked to stop.
set -u
corvane=$1
page=${2:-placeholder}  # "placeholder": the stand-in page is embedded
for tool in xvfb-run import convert xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (packages xvfb, xauth, imagemagick, x11-utils)"
    exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export CORVANE_DATA_DIR=$tmp/data CORVANE_UI_PORT=0 CORVANE_AGENT=fake
unset WAYLAND_DISPLAY

xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  corvane=$1 tmp=$2 page=$3
  "$corvane" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  shown=no
  for _ in $(seq 1 240); do  # up to a minute on a loaded machine
    sleep 0.25
    kill -0 "$pid" 2>/dev/null || break
    import -window root "$tmp/shot.png" 2>/dev/null || continue
    # The stand-in page shows #1F6FEB once connected; the real page is
    # anything but a plain screen.
    if [ "$page" = placeholder ]; then
      convert "$tmp/shot.png" -format %c histogram:info:- | grep -qi "#1F6FEB" && shown=yes
    elif [ "$(convert "$tmp/shot.png" -format %k info:)" -gt 16 ]; then
      shown=yes
    fi
    if [ "$shown" = yes ]; then
      break
    fi
  done
  if [ "$shown" != yes ]; then
    echo "the page did not show; program output:"; cat "$tmp/out" "$tmp/err"
    kill -KILL "$pid" 2>/dev/null
    exit 1
  fi
  # The top-level window named Corvane: its class is the id of the desktop
  # entry, and it has the icon.
  win=$(xwininfo -root -tree | awk "/\"Corvane\": \(/ { print \$1; exit }")
  if [ -z "$win" ]; then
    echo "no window named Corvane:"; xwininfo -root -tree | head -20
    kill -KILL "$pid" 2>/dev/null; exit 1
  fi
  class=$(xprop -id "$win" WM_CLASS)
  case "$class" in
    *"\"io.corvane.Corvane\", \"io.corvane.Corvane\""*) ;;
    *) echo "the window'"'"'s class is not the program'"'"'s id: $class"; kill -KILL "$pid" 2>/dev/null; exit 1 ;;
  esac
  if ! xprop -id "$win" _NET_WM_ICON | grep -q "Icon (32 x 32)"; then
    echo "the window has no 32 px icon:"; xprop -id "$win" _NET_WM_ICON | head -3
    kill -KILL "$pid" 2>/dev/null; exit 1
  fi
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "the program ended with status $status; its output:"; cat "$tmp/out" "$tmp/err"
    exit 1
  fi
  if grep -q "serving its interface" "$tmp/out"; then
    echo "the program fell back to serve mode although a display was there"
    exit 1
  fi
  echo "window shown and closed"
' _ "$corvane" "$tmp" "$page"
