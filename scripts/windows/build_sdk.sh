#!/usr/bin/env bash
# Builds the Windows SDK of the launcher's libraries: zlib, libcurl (Schannel), SDL2, FFmpeg
# (shared, with ffprobe.exe), Qt's qtbase and qtsvg, from Debian 12's own source packages with
# the MinGW-w64 compilers (posix threads), into one folder outside the checkout:
#
#   ${XDG_CACHE_HOME:-~/.cache}/qorvane-toolbox/windows-sdk-KEY      (and windows-sdk-KEY.tar.gz)
#
# KEY is a digest of this file, which holds the recipe and the source versions it builds. The
# folder appears only once every library is in it (a rename of the finished tree), so a folder
# with the key is always a whole SDK. A run that stops part-way resumes where it stopped: each
# library's steps leave stamps, and a library's build tree is kept until it is installed. A
# stamp holds only while the library's recipe, its version and those of the libraries before
# it are the same, so a changed recipe rebuilds what it touches and nothing else.
# A tarball of the same key in ../shared/windows-sdk/ beside the checkout is unpacked instead of
# building.
#
#   scripts/windows/build_sdk.sh                build (or unpack) unless present; prints each
#                                               library's time and the SDK's size
#   scripts/windows/build_sdk.sh --key          the key
#   scripts/windows/build_sdk.sh --dir          the folder an SDK of this key has
#   scripts/windows/build_sdk.sh --if-available the folder, when it is present or a shared
#                                               tarball gives it; exit 3 (and no output) when not
#
# Builds run at the lowest priority (nice 19, idle I/O): a shared machine stays usable. The
# packages it needs come from scripts/install_deps.sh windows. Debian's sources are reached
# through a deb-src list of this script's own; the machine's apt sources are never changed.
set -euo pipefail

script=$(readlink -f "$0")
root=$(cd "$(dirname "$script")/../.." && pwd)

# The source packages, pinned to the versions the Linux build is made from (Debian 12), so the
# key says exactly what an SDK holds. A pin Debian no longer serves stops the build with a
# message naming the version it serves now.
declare -A versions=(
  [zlib]=1:1.2.13.dfsg-1
  [curl]=7.88.1-10+deb12u15
  [libsdl2]=2.26.5+dfsg-1
  [ffmpeg]=7:5.1.9-0+deb12u1
  [qtbase-opensource-src]=5.15.8+dfsg-11+deb12u3
  [qtsvg-opensource-src]=5.15.8-3
)
# Build order: each one may use those before it.
libraries=(zlib curl sdl2 ffmpeg qtbase qtsvg)
declare -A source_package=(
  [zlib]=zlib [curl]=curl [sdl2]=libsdl2 [ffmpeg]=ffmpeg
  [qtbase]=qtbase-opensource-src [qtsvg]=qtsvg-opensource-src
)

host=x86_64-w64-mingw32
key=$(sha256sum "$script" | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/qorvane-toolbox
name=windows-sdk-$key
sdk=$cache/$name
tarball=$cache/$name.tar.gz
shared_tarball=${TOOLBOX_WINDOWS_SDK_SHARED:-$root/../shared/windows-sdk}/$name.tar.gz

# unpack_shared: the shared tarball, unpacked beside the cache's SDKs and renamed into place.
unpack_shared() {
  [ -f "$shared_tarball" ] || return 1
  mkdir -p "$cache"
  local tmp
  tmp=$(mktemp -d "$cache/.unpack-XXXXXX")
  if ! tar -C "$tmp" -xzf "$shared_tarball" || [ ! -f "$tmp/$name/sdk.txt" ]; then
    rm -rf "$tmp"
    echo "build_sdk: $shared_tarball is not a whole SDK; building instead" >&2
    return 1
  fi
  mv -T "$tmp/$name" "$sdk" 2>/dev/null || [ -f "$sdk/sdk.txt" ]
  rm -rf "$tmp"
}

case "${1:-}" in
  --key) echo "$key"; exit 0 ;;
  --dir) echo "$sdk"; exit 0 ;;
  --if-available)
    if [ -f "$sdk/sdk.txt" ] || unpack_shared 2>/dev/null; then echo "$sdk"; exit 0; fi
    exit 3 ;;
  "") ;;
  *) echo "usage: $0 [--key|--dir|--if-available]" >&2; exit 2 ;;
esac

if [ -f "$sdk/sdk.txt" ]; then
  echo "Windows SDK present: $sdk"
  exit 0
fi
if unpack_shared; then
  echo "Windows SDK unpacked from $shared_tarball: $sdk ($(du -sh "$sdk" | cut -f1))"
  exit 0
fi

renice -n 19 -p $$ >/dev/null
ionice -c 3 -p $$ 2>/dev/null || true

for tool in $host-gcc-posix $host-g++-posix $host-windres dpkg-source autoreconf nasm make; do
  if ! command -v "$tool" >/dev/null; then
    echo "build_sdk: $tool is missing; run: bash scripts/install_deps.sh windows" >&2
    exit 1
  fi
done

work=$cache/windows-sdk.work
prefix=$work/prefix       # becomes $sdk when every library is in it
logs=$work/logs
mkdir -p "$prefix"/{bin,lib,include} "$logs" "$work/src" "$work/apt/lists/partial" \
         "$work/apt/cache/archives/partial"
exec 9>"$work/lock"
if ! flock -n 9; then
  echo "build_sdk: another run is building $name; waiting for it" >&2
  flock 9
  [ -f "$sdk/sdk.txt" ] && { echo "Windows SDK present: $sdk"; exit 0; }
fi

jobs=$(nproc)
export CC=$host-gcc-posix CXX=$host-g++-posix
# Only this SDK's pkg-config files, never the machine's (Linux) ones.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
export PATH=$prefix/bin:$PATH

apt_options=(-o Dir::Etc::sourcelist="$work/apt/deb-src.sources" -o Dir::Etc::sourceparts=/dev/null
             -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")

# fetch LIBRARY: Debian's source package at its pinned version, unpacked (Debian's patches
# applied) into src/LIBRARY.
fetch() {
  local lib=$1 pkg=${source_package[$1]}
  local version=${versions[${source_package[$1]}]}
  [ -f "$stamps/$lib.fetched" ] && return 0
  if [ ! -f "$work/apt/updated" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$work/apt/deb-src.sources"
    apt-get -q "${apt_options[@]}" update
    touch "$work/apt/updated"
  fi
  local dl=$work/download/$lib
  rm -rf "$dl" "$work/src/$lib"
  mkdir -p "$dl"
  if ! (cd "$dl" && apt-get -q "${apt_options[@]}" source --download-only "$pkg=$version"); then
    echo "build_sdk: Debian no longer serves $pkg $version; it has:" >&2
    apt-cache "${apt_options[@]}" madison "$pkg" >&2 || true
    echo "build_sdk: update the pin in $script (that makes a new key)" >&2
    return 1
  fi
  (cd "$dl" && dpkg-source --no-check -x ./*.dsc "$work/src/$lib")
  rm -rf "$dl"
  touch "$stamps/$lib.fetched"
}

# The recipes. Each runs in src/LIBRARY and installs into $prefix.

build_zlib() {
  # Debian's repack drops win32/ (its makefile and resource) and zlib's configure refuses
  # MinGW, so the library is compiled here as zlib's own makefile for MinGW would: every
  # source file into zlib1.dll with its import library.
  local objects=() source
  for source in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
                inflate inftrees trees uncompr zutil; do
    "$CC" -O2 -Wall -c "$source.c" -o "$source.o"
    objects+=("$source.o")
  done
  "$CC" -shared -o zlib1.dll "${objects[@]}" -Wl,--out-implib,libz.dll.a -s
  cp -f zlib1.dll "$prefix/bin/"
  cp -f libz.dll.a "$prefix/lib/"
  cp -f zlib.h zconf.h "$prefix/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)
  mkdir -p "$prefix/lib/pkgconfig"
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: zlib' 'Description: zlib compression library' "Version: $version" '' \
    'Libs: -L${libdir} -lz' 'Cflags: -I${includedir}' > "$prefix/lib/pkgconfig/zlib.pc"
}

build_curl() {
  # Debian renames the library for its GnuTLS and NSS flavours; its own build undoes that too.
  if [ ! -f "$stamps/curl.unpatched" ]; then
    local patch
    for patch in 99_nss.patch 90_gnutls.patch; do
      # (already undone when an earlier run stopped after it)
      if patch -R -p1 -s -f --dry-run < "debian/patches/$patch" >/dev/null; then
        patch -R -p1 < "debian/patches/$patch"
      fi
    done
    autoreconf -fi
    touch "$stamps/curl.unpatched"
  fi
  if [ ! -f "$stamps/curl.configured" ]; then
    ./configure --host=$host --prefix="$prefix" --disable-static --enable-shared \
      --with-schannel --without-openssl --without-gnutls --with-zlib="$prefix" \
      --without-brotli --without-zstd --without-libidn2 --without-nghttp2 --without-libpsl \
      --without-librtmp --without-libssh2 --disable-ldap --disable-manual --disable-dependency-tracking
    touch "$stamps/curl.configured"
  fi
  make -j"$jobs"
  make install
}

build_sdl2() {
  if [ ! -f "$stamps/sdl2.configured" ]; then
    ./configure --host=$host --prefix="$prefix" --disable-static --enable-shared \
      --disable-dependency-tracking
    touch "$stamps/sdl2.configured"
  fi
  make -j"$jobs"
  make install
}

build_ffmpeg() {
  # Every decoder, demuxer, parser, protocol and bitstream filter of the source, as on Linux:
  # users' videos come in any of them. What only writes or filters media (encoders, muxers,
  # libavfilter, libavdevice) and the programs other than ffprobe are left out: the launcher
  # and ffprobe never use them.
  if [ ! -f "$stamps/ffmpeg.configured" ]; then
    ./configure --prefix="$prefix" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
      --cross-prefix=$host- --cc="$CC" --cxx="$CXX" --pkg-config=pkg-config \
      --extra-cflags="-I$prefix/include" --extra-ldflags="-L$prefix/lib" \
      --enable-shared --disable-static --disable-doc --disable-debug \
      --disable-programs --enable-ffprobe \
      --disable-avdevice --disable-avfilter --disable-encoders --disable-muxers \
      --enable-zlib --disable-sdl2
    touch "$stamps/ffmpeg.configured"
  fi
  make -j"$jobs"
  make install
}

build_qtbase() {
  # Qt names Windows' import libraries with capitals (Secur32, Crypt32); MinGW's are lower
  # case, which matters on a case-sensitive file system.
  local links=$work/case-links sysroot_lib=/usr/$host/lib name
  mkdir -p "$links"
  for name in Secur32 Crypt32 Ws2_32 Iphlpapi Dnsapi Netapi32 Userenv Winmm Version Shlwapi; do
    local lower=${name,,}
    [ -f "$sysroot_lib/lib$lower.a" ] && ln -sf "$sysroot_lib/lib$lower.a" "$links/lib$name.a"
  done
  if [ ! -f "$stamps/qtbase.configured" ]; then
    # Debian's repack removes src/3rdparty/wintab and src/3rdparty/sqlite: no tablet events
    # and no SQLite driver (the launcher uses neither). No OpenSSL for MinGW in Debian:
    # Schannel gives Qt its TLS. The launcher draws with the raster engine: no OpenGL.
    ./configure -xplatform win32-g++ -device-option CROSS_COMPILE=$host- \
      -prefix "$prefix" -release -opensource -confirm-license -shared \
      -nomake examples -nomake tests -no-compile-examples \
      -no-opengl -no-direct2d -no-dbus -no-icu -no-openssl -schannel \
      -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-pcre -qt-harfbuzz \
      -no-feature-tabletevent -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql \
      -L "$links"
    touch "$stamps/qtbase.configured"
  fi
  make -j"$jobs"
  make install
  # qmake finds Qt relative to itself wherever the SDK is unpacked.
  printf '[Paths]\nPrefix=..\n' > "$prefix/bin/qt.conf"
}

build_qtsvg() {
  if [ ! -f "$stamps/qtsvg.configured" ]; then
    "$prefix/bin/qmake"
    touch "$stamps/qtsvg.configured"
  fi
  make -j"$jobs"
  make install
}

# cpu_seconds: the CPU time this shell's children have used, in whole seconds, into $cpu
# (times must run in this shell, not in a command substitution's).
cpu_seconds() {
  times > "$work/times"
  cpu=$(tail -1 "$work/times" | awk '{
    n = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); n += p[1] * 60 + p[2] }
    printf "%d\n", n }')
}

echo "Building the Windows SDK $name (log of each library in $logs)"
total_start=$SECONDS
declare -A done_stamp=()
chain=$(printf '%s\n' "$host" "$(declare -f fetch)" | sha256sum | cut -c1-16)
for lib in "${libraries[@]}"; do
  chain=$(printf '%s\n' "$chain" "${versions[${source_package[$lib]}]}" "$(declare -f "build_$lib")" \
          | sha256sum | cut -c1-16)
  stamps=$work/stamps/$lib-$chain
  done_stamp[$lib]=$stamps/$lib.done
  mkdir -p "$stamps"
  if [ -f "$stamps/$lib.done" ]; then
    echo "  $lib: done in an earlier run ($(cat "$stamps/$lib.done"))"
    continue
  fi
  start=$SECONDS
  cpu_seconds
  cpu_start=$cpu
  echo "  $lib: ${versions[${source_package[$lib]}]} ..."
  # A subshell of its own, so that any failing command of a recipe stops it.
  set +e
  (set -e; fetch "$lib"; cd "$work/src/$lib"; "build_$lib") >>"$logs/$lib.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    tail -n 30 "$logs/$lib.log" >&2
    echo "build_sdk: $lib failed after $((SECONDS - start)) s; its log: $logs/$lib.log" >&2
    echo "build_sdk: run the script again to resume from there" >&2
    exit 1
  fi
  cpu_seconds
  figure="$((SECONDS - start)) s wall, $((cpu - cpu_start)) s CPU"
  echo "$figure" > "$stamps/$lib.done"
  rm -rf "$work/src/$lib"
  echo "  $lib: $figure"
done

# The compiler's runtime DLLs every program and library here loads.
cp -f /usr/lib/gcc/$host/12-posix/libstdc++-6.dll /usr/lib/gcc/$host/12-posix/libgcc_s_seh-1.dll \
      /usr/$host/lib/libwinpthread-1.dll "$prefix/bin/"
# What ships is stripped (the libraries' debugging information would be most of an installer).
find "$prefix" \( -name '*.dll' -o -name '*.exe' \) -type f -exec $host-strip --strip-unneeded {} +
# pkg-config files name their folder relative to themselves, so the SDK can be moved; libtool's
# archives would name the build's folder, and nothing here needs them.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  sed -i "s|$prefix|\${pcfiledir}/../..|g" "$pc"
done
rm -f "$prefix"/lib/*.la
{
  echo "key=$key"
  for lib in "${libraries[@]}"; do
    echo "$lib=${versions[${source_package[$lib]}]} ($(cat "${done_stamp[$lib]}"))"
  done
  echo "compiler=$($CXX --version | head -1)"
} > "$prefix/sdk.txt"
mv -T "$prefix" "$sdk"
tar -C "$cache" -czf "$tarball.tmp" "$name"
mv -f "$tarball.tmp" "$tarball"
rm -rf "$work"
echo "Windows SDK ready: $sdk ($(du -sh "$sdk" | cut -f1); tarball $(du -h "$tarball" | cut -f1)) in $((SECONDS - total_start)) s"
