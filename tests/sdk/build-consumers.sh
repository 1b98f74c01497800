#!/usr/bin/env bash
# build-consumers.sh DIST OUT: builds the consumer programs from the SDK in DIST alone, for both
# architectures, into OUT/x86 and OUT/x64 (run by ./x package; check-consumers.sh checks what it made).
# The compilers are named on the command line, as another team's build would; nothing of the source
# tree but the consumers' own folder is seen.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dist=$1 out=$2
[[ -f "$dist/cmake/QorvelSDKConfig.cmake" ]] || { echo "no SDK in $dist (run ./x package)"; exit 1; }
mkdir -p "$out"
for arch in x86 x64; do
  if [[ $arch == x86 ]]; then triple=i686-w64-mingw32 processor=i686; else triple=x86_64-w64-mingw32 processor=x86_64; fi
  dir=$out/$arch
  rm -rf "$dir"
  cmake -S "$here/consumers" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=$processor \
    -DCMAKE_C_COMPILER=$triple-gcc-posix -DCMAKE_CXX_COMPILER=$triple-g++-posix \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DQorvelSDK_DIR="$dist/cmake" >"$out/configure-$arch.log" 2>&1 \
    || { cat "$out/configure-$arch.log"; echo "configure of the $arch consumers failed"; exit 1; }
  cmake --build "$dir" >"$out/build-$arch.log" 2>&1 \
    || { cat "$out/build-$arch.log"; echo "build of the $arch consumers failed"; exit 1; }
  echo "built the $arch consumers from $dist"
done
