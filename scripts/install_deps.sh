#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the demo and the tests need, skipping the
# apt round-trip when everything is already there. Fonts: Chinese (Noto CJK), colour emoji, and
# Noto core for the symbols neither covers (music, mathematics, dingbats...); the launcher's DEB
# names the same three. dpkg-dev and file let cpack derive the DEB's library dependencies.
# unicode-data and libbz2-dev: the build turns Unihan's readings into the search's pinyin table.
#
#   scripts/install_deps.sh [demo|windows]
#
# With "demo" only what building the program and the reference host and showing the window
# needs (scripts/demo.sh); without it, also what the tests, the fuzz targets and packaging need.
# "windows" is the cross build's set on top of the plain one (scripts/windows/): the MinGW-w64
# compilers with posix threads, what builds the libraries from Debian's source packages
# (dpkg-source, the autotools, nasm for FFmpeg), NSIS for the installer and wine64 to run it.
set -euo pipefail

# Building the program and the host, the demo video, and showing the window under Xvfb.
packages=(
  build-essential cmake pkg-config git
  qtbase5-dev libqt5svg5-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libsdl2-dev libcurl4-openssl-dev libboost-dev libsqlite3-dev libpq-dev zlib1g-dev
  nlohmann-json3-dev unicode-data libbz2-dev
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-noto-color-emoji
  fonts-noto-core libfontconfig-dev
)
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             mingw-w64-tools dpkg-dev autoconf automake libtool make nasm perl python3 xz-utils
             nsis wine64 xvfb xauth xdotool)
elif [ "${1:-}" != demo ]; then
  # The fuzz targets (clang's libFuzzer), the deployment tests' servers, the proxy tests' HTTP
  # and SOCKS5 proxies (squid, with openssl for its password file, and microsocks), and cpack.
  packages+=(clang libclang-rt-14-dev nginx postgresql squid openssl microsocks dpkg-dev file)
fi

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
