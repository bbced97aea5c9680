#!/usr/bin/env bash
# The Windows cross build: configures the launcher for 64-bit Windows against the SDK of
# build_sdk.sh (which must be present: it is never built here), builds it with warnings on,
# installs it into a folder with every DLL, Qt plugin and ffprobe.exe it loads (objdump reading
# the PE files), and packages that folder as CPack's NSIS installer (64-bit) and ZIP.
#
#   scripts/windows/build.sh [extra cmake arguments]
#
# Into build-windows/ (or $WINDOWS_BUILD_DIR); the installer and the ZIP land there, the
# installed folder in build-windows/dist/. Prints each step's time and the packages' sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${WINDOWS_BUILD_DIR:-$root/build-windows}

if ! sdk=$(bash "$root/scripts/windows/build_sdk.sh" --if-available); then
  echo "No Windows SDK $(bash "$root/scripts/windows/build_sdk.sh" --key); build it with: bash scripts/windows/build_sdk.sh" >&2
  exit 1
fi

step() {
  local name=$1 start=$SECONDS
  shift
  echo "--> $name"
  nice -n 19 "$@"
  echo "--> $name: $((SECONDS - start)) s"
}

# A compiler cache keyed to the source (as the Linux build uses, when there is one).
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

step configure cmake -S "$root" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows/mingw_w64.cmake" -DTOOLBOX_WINDOWS_SDK="$sdk" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
step build cmake --build "$build_dir" -j"$(nproc)" --target toolbox
rm -rf "$build_dir/dist"
step install cmake --install "$build_dir" --prefix "$build_dir/dist" --component launcher
# NSIS' default installer is 32-bit; a 64-bit one runs on Windows x64 and under wine64 alone.
step packages bash -c "cd '$build_dir' && cpack -G 'NSIS;ZIP'"
for package in "$build_dir"/qorvane-toolbox-*-windows-x64.{exe,zip}; do
  echo "$(basename "$package"): $(du -h "$package" | cut -f1)"
done
