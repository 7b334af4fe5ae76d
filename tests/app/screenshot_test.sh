#!/usr/bin/env bash
# Starts the real program under Xvfb with a settings folder of its own, takes a screenshot of the
# screen, and checks that the main window was drawn (many colours, not a blank screen). Then
# closes the window and checks that the program ends at once.
set -euo pipefail
program="$1"
out="${2:-screenshot.png}"
tools="$(cd "$(dirname "$0")/../tools" && pwd)"
export VELLORAN_CLOSE_WINDOW="$tools/close_window.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1100x760x24" bash -c '
  "$0" & pid=$!
  for i in $(seq 1 50); do
    sleep 0.2
    xwininfo -root -tree 2>/dev/null | grep -q "\"Velloran\"" && break
  done
  sleep 1
  import -window root "$1"
  # Close the window the way a window manager would, then give the program a moment to end.
  wid=$(xwininfo -root -tree | awk "/\"Velloran\": \\(\"velloran\"/ {print \$1; exit}")
  /usr/bin/python3 "$VELLORAN_CLOSE_WINDOW" "$wid"
  for i in $(seq 1 25); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.2; done
  echo "the program did not end after its window closed" >&2
  exit 1
' "$program" "$out"
colours=$(convert "$out" -format "%k" info:)
echo "screenshot $out: $colours colours"
if [ "$colours" -lt 20 ]; then
  echo "the screenshot looks blank" >&2
  exit 1
fi
