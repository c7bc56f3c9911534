#!/usr/bin/env bash
# Renders every page in the light and the dark look at 960x600 and 720x480 under Xvfb.
# Usage: scripts/screenshots.sh [OUTPUT_DIR] [SCENE...]   (default OUTPUT_DIR: build/screenshots)
# Set DISPLAY to use a running X server; otherwise xvfb-run picks a free display.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
shift || true
cmake --build build/release -j1 --target brimlo-screenshots
export XDG_DATA_HOME XDG_CACHE_HOME
XDG_DATA_HOME="$(mktemp -d)"
XDG_CACHE_HOME="$(mktemp -d)"
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_CACHE_HOME"' EXIT
if [ -n "${DISPLAY:-}" ]; then
  QT_QPA_PLATFORM=xcb build/release/bin/brimlo-screenshots "$out" "$@"
else
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" build/release/bin/brimlo-screenshots "$out" "$@"
fi
