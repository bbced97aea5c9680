#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the demo and the tests need, skipping the
# apt round-trip when everything is already there. Fonts: Chinese (Noto CJK), colour emoji, and
# Noto core for the symbols neither covers (music, mathematics, dingbats...); the launcher's DEB
# names the same three. dpkg-dev and file let cpack derive the DEB's library dependencies.
# squid (with openssl for its password file) and microsocks are the HTTP and SOCKS5 proxies the
# proxy tests start.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  qtbase5-dev libqt5svg5-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libsdl2-dev libcurl4-openssl-dev libboost-dev libsqlite3-dev libpq-dev zlib1g-dev
  nlohmann-json3-dev
  nginx postgresql squid openssl microsocks
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-noto-color-emoji
  fonts-noto-core libfontconfig-dev
  dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
