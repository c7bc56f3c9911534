#!/usr/bin/env bash
# Renders the icon drawings (*.svg) into the PNG sizes panels and menus ask for and packs the
# Windows .ico files. Run after changing a drawing; the outputs are committed.
set -euo pipefail
cd "$(dirname "$0")"

for state in disconnected connecting connected; do
  for size in 16 22 24 32 48; do
    rsvg-convert -w "$size" -h "$size" "tray/linux/tray_$state.svg" -o "tray/linux/tray_${state}_$size.png"
  done
  python3 pack-ico.py "tray/windows/tray_$state.ico" \
    "tray/linux/tray_${state}_16.png" "tray/linux/tray_${state}_24.png" \
    "tray/linux/tray_${state}_32.png" "tray/linux/tray_${state}_48.png"
done

for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" icons/brimlo.svg -o "icons/brimlo_$size.png"
done
