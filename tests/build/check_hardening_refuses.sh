#!/usr/bin/env bash
# check_hardening_refuses.sh FILE COMPILE_COMMANDS REASON...
# The hardening check run on a binary built without the hardening: it must fail, and its refusals
# must name every REASON (an extended regular expression), so that each of its checks is seen to work.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
file=$1 commands=$2
shift 2
output=$(bash "$here/check_hardening.sh" "$file" "$commands")
status=$?
echo "$output"
fail=0
((status != 0)) || { echo "FAIL: the check passed $file"; fail=1; }
for reason in "$@"; do
  if grep -E '^refused: ' <<<"$output" | grep -Eq -- "$reason"; then
    echo "ok    refused for: $reason"
  else
    echo "FAIL: not refused for: $reason"
    fail=1
  fi
done
exit $fail
