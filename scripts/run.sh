#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Under no display, it starts on a
# virtual one (Xvfb) so that the command still works on a server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-dependencies.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" build/bin/velloran
fi
exec build/bin/velloran
