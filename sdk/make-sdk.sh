#!/usr/bin/env bash
# make-sdk.sh SOURCE_DIR X64_BUILD X86_BUILD DIST_DIR VERSION COM_HEADERS_DIR
# Assembles the SDK from both builds: public headers (the COM ones generated from our IDL by the build,
# in COM_HEADERS_DIR), import libraries for both toolchains, the binaries, the IDL with Ondrix64's type
# library, the reference documents and a CMake package configuration.
set -euo pipefail
src=$1 x64=$2 x86=$3 dist=$4 version=$5 com_headers=$6

for f in "$x86/bin/QVPSAPI.dll" "$x86/bin/QorvelRPC32.dll" "$x86/bin/qvps.exe" "$x86/bin/qvpsreg.exe" \
         "$x64/bin/QVPSAPI.dll" "$x64/bin/QorvelRPC32.dll" "$x64/bin/qvps.exe" "$x64/bin/qvpsreg.exe" \
         "$x64/bin/Ondrix64.exe" "$x64/procinfo64/generated/Ondrix64.tlb"; do
  [[ -f "$f" ]] || { echo "make-sdk: missing $f (build both architectures first)" >&2; exit 1; }
done

rm -rf "$dist"
mkdir -p "$dist"/{include,idl,docs,cmake} "$dist"/lib/{x86,x64} "$dist"/bin/{x86,x64}

# Headers. The COM headers and identifiers come from the IDL; the same text serves both architectures.
cp "$src/statsapi/api/include/QVPSAPI.h" "$src/rpcbridge/QorvelRPC32.h" \
   "$com_headers/"{QVPSAPICom.h,QVPSAPICom_i.c,Ondrix64.h,Ondrix64_i.c} "$dist/include/"

cp "$src/statsapi/api/QVPSAPI.idl" "$src/procinfo64/Ondrix64.idl" "$dist/idl/"
cp "$x64/procinfo64/generated/Ondrix64.tlb" "$dist/idl/"

cp "$x86/bin/"{QVPSAPI.dll,QorvelRPC32.dll,qvps.exe,qvpsreg.exe} "$dist/bin/x86/"
cp "$x64/bin/"{QVPSAPI.dll,QorvelRPC32.dll,qvps.exe,qvpsreg.exe,Ondrix64.exe} "$dist/bin/x64/"

# Import libraries. The export definitions of the sources name the functions undecorated; a 32-bit
# caller's compiler refers to a stdcall function as _Name@N, so the 32-bit definitions take the decorated
# names from the compiled objects and the libraries map them back to the undecorated exports (-k).
# NONAME entries give import libraries that bind by ordinal.
make_def() {  # make_def SOURCE_DEF OBJECT_ARCHIVE OUT_DEF DECORATE
  local def=$1 archive=$2 out=$3 decorate=$4 line name rest decorated
  : >"$out"
  while IFS= read -r line; do
    line=${line%%;*}
    [[ -z "${line// }" ]] && continue
    if [[ "$line" =~ ^[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]+(@.*)$ ]]; then
      name=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]}
      decorated=$name
      if [[ "$decorate" == 1 ]]; then
        decorated=$(i686-w64-mingw32-nm -g --defined-only "$archive" |
                    sed -nE "s/^[0-9a-f]+ T _(${name}@[0-9]+)\$/\\1/p" | head -1)
        [[ -n "$decorated" ]] || { echo "make-sdk: no stdcall symbol for $name in $archive" >&2; exit 1; }
      fi
      printf '  %s %s\n' "$decorated" "$rest" >>"$out"
    else
      printf '%s\n' "$line" >>"$out"
    fi
  done <"$def"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for arch in x86 x64; do
  if [[ $arch == x86 ]]; then
    build=$x86 triple=i686-w64-mingw32 machine=i386 decorate=1
  else
    build=$x64 triple=x86_64-w64-mingw32 machine=i386:x86-64 decorate=0
  fi
  for lib in QVPSAPI:statsapi/api/QVPSAPI.def:libqvps_api.a QorvelRPC32:rpcbridge/QorvelRPC32.def:libqvrpc_bridge.a; do
    IFS=: read -r name def archive <<<"$lib"
    make_def "$src/$def" "$build/lib/$archive" "$work/$name-$arch.def" "$decorate"
    "$triple-dlltool" -m "$machine" -d "$work/$name-$arch.def" -D "$name.dll" -k -l "$dist/lib/$arch/lib$name.dll.a"
    llvm-dlltool -m "$machine" -d "$work/$name-$arch.def" -D "$name.dll" -k -l "$dist/lib/$arch/$name.lib"
  done
done

cp "$src/docs/sdk/"*.md "$dist/docs/"
sed "s/@QV_VERSION@/$version/g" "$src/sdk/QorvelSDKConfigVersion.cmake.in" >"$dist/cmake/QorvelSDKConfigVersion.cmake"
cp "$src/sdk/QorvelSDKConfig.cmake" "$dist/cmake/"
printf '%s\n' "$version" >"$dist/VERSION"
