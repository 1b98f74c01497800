#!/usr/bin/env bash
# check-consumers.sh OUT: the consumer programs that ./x package built from the SDK alone (build-consumers.sh)
# exist for both architectures and bind as another team's programs would: the bridge by ordinal alone,
# QVPSAPI by name through either import library.
set -euo pipefail
out=$1
for arch in x86 x64; do
  dir=$out/$arch
  [[ -d "$dir/bin" ]] || { echo "no $arch consumers in $dir (./x package builds them)"; exit 1; }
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
  echo "the $arch consumers built from the SDK bind as they should"
done
