#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through ctest. Widget tests
# run on Qt's offscreen platform; the screenshot test starts the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-dependencies.sh
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
