#!/usr/bin/env bash
# The demonstration: run by ./x demo with the build's bin folder and a running Wine prefix.
set -euo pipefail
bin=$1
wine=/usr/lib/wine/wine64
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

step() {
  local what=$1; shift
  echo "== $what"
  # Through files: Wine's background processes would keep a pipe open.
  if "$wine" "$@" >"$out/stdout" 2>"$out/stderr" </dev/null; then
    cat "$out/stdout"
  else
    cat "$out/stdout" "$out/stderr"
    echo "(failed with exit status $?)"
  fi
}

step "QVPSAPI through its flat exports, from an admitted host: the machine's Prefetch date" "$bin/qvps.exe" system
