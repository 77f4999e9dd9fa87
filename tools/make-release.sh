#!/usr/bin/env bash
# Makes every download of a release from the checked-out commit: the .deb and
# the .tar.gz for Linux, the .zip for Windows, SLOWTICK.ZIP for DOS when its
# tools are installed, and the page as a .zip; all into BUILD_DIR/downloads/ with
# their SHA256SUMS. Each platform's build is configured afresh in a folder of
# its own in BUILD_DIR, so the same commit gives the same bytes again.
#
# usage: tools/make-release.sh [BUILD_DIR]     (build-release by default)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-build-release}")
downloads=$build_dir/downloads

# Every time stamp in every package is the commit's; the umask and the time
# zone would otherwise show in file modes and in the .zip dates.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct) ||
    { echo "No commit to date the packages by: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null) ]]; then
  echo "Warning: the working tree differs from the commit; the downloads hold the changes" >&2
fi
jobs=$(nproc)

# Configures FOLDER in BUILD_DIR afresh with the given arguments and builds it.
build() {
  local folder=$build_dir/$1
  shift
  rm -rf "$folder"
  "$@" -S "$source_dir" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  cmake --build "$folder" --parallel "$jobs"
}

# Runs CPack in FOLDER of BUILD_DIR for the given generators and moves the
# packages into the downloads.
package() {
  local folder=$build_dir/$1
  (cd "$folder" && cpack -G "$2" -B "$folder/packages")
  find "$folder/packages" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -iname '*.zip' \) \
    -exec mv -t "$downloads" {} +
}

# The DOS build's tools, probed as tests/dos/CMakeLists.txt does.
dos_tools() {
  local clang
  clang=$(command -v clang++-14 || command -v clang++) || return 1
  printf '#include <algorithm>\n#include <array>\n#include <span>\n' |
    "$clang" --target=i386-linux-gnu -m16 -ffreestanding -std=c++20 -fsyntax-only -x c++ - 2>/dev/null &&
    "$clang" -fuse-ld=lld -Wl,--version >/dev/null 2>&1
}

rm -rf "$downloads"
mkdir -p "$downloads"

# The .tar.gz runs on any Linux: ISA-L's inflate only where it links in.
build linux cmake -DSLOWTICK_ISAL=STATIC
package linux "DEB;TGZ"
version=$("$build_dir/linux/slowtick" --version | tr -d '\r' | cut -d' ' -f2)

build win64 cmake --toolchain "$source_dir/cmake/mingw-w64.cmake"
package win64 ZIP

if dos_tools; then
  build dos cmake --toolchain "$source_dir/cmake/dos.cmake"
  package dos ZIP
else
  echo "No SLOWTICK.ZIP: DOS needs clang-14, lld-14 and g++-multilib" >&2
fi

# The Linux build made the page with emscripten (web/CMakeLists.txt).
page=$build_dir/linux/web-wasm/web/page
if [[ ! -f $page/index.html ]]; then
  echo "No page: it needs emscripten" >&2
  exit 1
fi
python3 "$source_dir/cmake/reproducible_archive.py" --zip-folder "$page" \
  "slowtick-$version-web" "$downloads/slowtick-$version-web.zip"

# SLOWTICK.ZIP is there only when the DOS build's tools are.
(cd "$downloads" && shopt -s nullglob && sha256sum -- *.deb *.tar.gz *.zip *.ZIP > SHA256SUMS)
echo "The downloads of slowtick $version, commit time $SOURCE_DATE_EPOCH, are in $downloads:"
cat "$downloads/SHA256SUMS"
