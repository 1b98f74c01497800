# The guest's two Wine prefixes (base/win64 and base/win32), made once and kept in a cache folder as a tar
# named after Wine's packages and the tree's prefix settings. Sourced inside the guest after
# cmake/wine-env.sh by the i686 suite and the 32-bit demonstration; defines functions only.

# qv_guest_prefix_archive CACHE: the archive's path for this Wine and these settings. Not compressed: under
# emulation decompressing took minutes, longer than reading the larger file.
qv_guest_prefix_archive() {
  local key
  key=$({ dpkg-query -W -f='${Package} ${Version}\n' wine wine64 wine32 libwine 2>/dev/null
          sed -n '/^QV_WINE_DLL_OVERRIDES=/p;/^qv_wine_env()/,/^}/p;/^qv_start_prefix()/,/^}/p' "$qv_root/cmake/wine-env.sh"; } | sha256sum | cut -c1-16)
  printf '%s/prefixes-%s.tar\n' "$1" "$key"
}

# qv_guest_make_prefix win64|win32 DIR LOG: a fresh prefix, its server ended so that its registry is on disk.
qv_guest_make_prefix() {
  (
    if [[ $1 == win32 ]]; then export QV_WINEPREFIX32=$2; else export WINEPREFIX=$2; fi
    qv_wine_env "$1"
    local wine=$QV_WINE64
    [[ $1 == win32 ]] && wine=$QV_WINE32
    "$wine" wineboot --init >"$3" 2>&1 </dev/null
    "$QV_WINESERVER" -w
  )
}

# qv_guest_prefixes WORK CACHE [KIND]: WORK/base/win64 and WORK/base/win32 (or only WORK/base/KIND when
# the archive has it), unpacked from the cache's archive, or made (minutes under emulation) and then stored
# there. Says which in qv_guest_prefixes_how ("unpacked" or "made"); status 1 when they could not be made,
# with the end of wineboot's logs shown.
qv_guest_prefixes() {
  local work=$1 cache=$2 only=${3:-} archive cached kind unpacked=1
  archive=$(qv_guest_prefix_archive "$cache")
  mkdir -p "$work" "$cache"
  # Read through the guest's cached view of the host where there is one: the cache folder is shared uncached.
  cached=$archive
  [[ -f /run/host$archive ]] && cached=/run/host$archive
  if [[ -f $archive ]] && tar -C "$work" -xf "$cached" ${only:+base/$only}; then
    for kind in ${only:-win64 win32}; do [[ -f $work/base/$kind/system.reg ]] || unpacked=0; done
    if ((unpacked)); then
      qv_guest_prefixes_how=unpacked
      return 0
    fi
  fi
  rm -rf "$work/base"
  mkdir -p "$work/base"
  qv_guest_make_prefix win64 "$work/base/win64" "$work/wineboot-win64.log" &
  qv_guest_make_prefix win32 "$work/base/win32" "$work/wineboot-win32.log" &
  wait
  if [[ ! -f $work/base/win64/system.reg || ! -f $work/base/win32/system.reg ]]; then
    tail -20 "$work"/wineboot-*.log
    return 1
  fi
  qv_guest_prefixes_how=made
  # Read back before it takes the name that later runs look for: a short file would be unpacked forever.
  # The test runs of other worktrees and the demonstration share the cache: each guest writes a file of its
  # own; parts that a guest ended mid-write left behind are removed once they are old.
  rm -f "$cache"/prefixes-*.tar "$cache"/prefixes-*.tar.zst
  find "$cache" -maxdepth 1 -name 'prefixes-*.tar.*' -mmin +120 -delete 2>/dev/null
  local part
  part=$(mktemp "$archive.XXXXXX")
  if tar -C "$work" -cf "$part" base && tar -tf "$part" >/dev/null; then mv "$part" "$archive"; else rm -f "$part"; fi
  return 0
}
