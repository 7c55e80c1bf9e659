#!/bin/sh
# Renders the hicolor PNG sizes and the tray icon from the scalable icon (needs rsvg-convert,
# package librsvg2-bin). Run after editing org.quorvel.Wallpaper.svg and commit the results.
set -eu
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" org.quorvel.Wallpaper.svg -o "hicolor/${size}x${size}/apps/org.quorvel.Wallpaper.png"
done
cp hicolor/64x64/apps/org.quorvel.Wallpaper.png ../../assets/tray-icon.png
