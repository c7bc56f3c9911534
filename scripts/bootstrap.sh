#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quick when all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache lld pkg-config
  qt6-base-dev qt6-declarative-dev qt6-svg-dev
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qt6-image-formats-plugins
  qcoro-qt6-dev nlohmann-json3-dev libqrencode-dev fonts-noto-cjk fonts-material-design-icons-iconfont
  libssl-dev libasio-dev libmnl-dev libc-ares-dev
  shadowsocks-libev zbar-tools
  xvfb xauth trayer xdotool x11-utils libx11-dev librsvg2-bin
  desktop-file-utils appstream dpkg-dev
  curl iproute2 nftables dnsutils dnsmasq-base libsystemd-dev dbus-daemon python3-dbus python3-gi libglib2.0-bin gsettings-desktop-schemas
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
