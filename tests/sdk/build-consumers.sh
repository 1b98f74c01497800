#!/usr/bin/env bash
# build-consumers.sh DIST OUT: builds the consumer programs from the SDK in DIST alone, for both
# architectures, into OUT/x86 and OUT/x64. The compilers are named on the command line, as another
# team's build would; nothing of the source tree but the consumers' own folder is seen.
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
  # Two jobs: the tests that run beside this build wait on timers of their own.
  cmake --build "$dir" -j 2 >"$out/build-$arch.log" 2>&1 \
    || { cat "$out/build-$arch.log"; echo "build of the $arch consumers failed"; exit 1; }
  echo "built the $arch consumers from $dist"
  # The bridge is bound by ordinal alone; QVPSAPI by name, through either import library.
  for exe in sdk_echo_client sdk_echo_server; do
    imports=$(objdump -p "$dir/bin/$exe.exe")
    grep -q 'DLL Name: QorvelRPC32.dll' <<<"$imports" || { echo "$arch $exe does not import QorvelRPC32"; exit 1; }
    named=$(awk '/DLL Name: QorvelRPC32.dll/{t=1;next} /DLL Name:/{t=0} t&&/^\t[0-9a-f]+\t/' <<<"$imports" | grep -v '<none>' || true)
    [[ -z "$named" ]] || { echo "$arch $exe imports QorvelRPC32 by name: $named"; exit 1; }
  done
  for exe in velkoptimizer velkscheduler; do
    imports=$(objdump -p "$dir/bin/$exe.exe")
    grep -qE '^\s+[0-9a-f]+\s+[0-9]+\s+QVPSCreateProgramStatisticsManager$' <<<"$imports" \
      || { echo "$arch $exe does not import QVPSCreateProgramStatisticsManager by name"; exit 1; }
  done
done
