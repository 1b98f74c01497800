#!/usr/bin/env bash
# report.sh DIR: turns what the guest's run left in DIR (cmake/guest/i686-suite.sh's verdicts, the guest's
# status and output) into a CTest directory, DIR/report, with one test per case under its own name
# ("i686.Suite.Case", "i686-win32.Suite.Case", the x86_64 tree's names for tests of 32-bit peers), whose
# run shows the case's output and gives its verdict; plus "i686.guest", which fails when the guest did not
# boot, died, was ended, or could not run every program to its end.
set -euo pipefail
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
report=$dir/report
rm -rf "$report"
mkdir -p "$report"
show=$here/show-case.sh
q() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "$s"; }
{
  status=$(cat "$dir/guest.status" 2>/dev/null || echo missing)
  printf 'add_test(i686.guest bash %s guest %s %s)\n' "$(q "$show")" "$(q "$status")" "$(q "$dir/guest.log")"
  printf 'set_tests_properties(i686.guest PROPERTIES SKIP_RETURN_CODE 77)\n'
  for kind in i686 i686-win32 cross; do
    prefix="$kind."
    [[ $kind == cross ]] && prefix=
    { cat "$dir/$kind"/verdicts.* 2>/dev/null || true; } | sort -t$'\t' -k2,2 -u | while IFS=$'\t' read -r verdict name file _; do
      [[ -n $name ]] || continue
      printf 'add_test(%s bash %s %s %s)\n' "$(q "$prefix$name")" "$(q "$show")" "$verdict" "$(q "$file")"
      printf 'set_tests_properties(%s PROPERTIES SKIP_RETURN_CODE 77)\n' "$(q "$prefix$name")"
    done
  done
} >"$report/CTestTestfile.cmake"
