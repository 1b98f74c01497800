#!/usr/bin/env bash
# show-case.sh VERDICT FILE: one case of the guest's run as CTest sees it: its output, then its verdict
# (0 passed, 1 failed, 77 skipped). show-case.sh guest STATUS LOG: the guest itself.
if [[ $1 == guest ]]; then
  status=$2 log=$3
  [[ -f $log ]] && cat "$log"
  case $status in
    0) exit 0 ;;
    124) echo "the guest was ended at its time bound: the cases it did not finish are not listed" ;;
    125) echo "the guest did not boot or died (its console is shown above): the cases it did not run are not listed" ;;
    missing) echo "the guest's run left no status" ;;
    *) echo "the guest's run ended with status $status before its programs ran" ;;
  esac
  exit 1
fi
cat "$2" 2>/dev/null || echo "(the case's output is missing: $2)"
case $1 in
  passed) exit 0 ;;
  skipped) exit 77 ;;
  *) exit 1 ;;
esac
