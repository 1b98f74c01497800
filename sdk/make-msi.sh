#!/usr/bin/env bash
# make-msi.sh OUT.msi VERSION STATS_ARCH STATS_BIN X64_BIN
# Builds the installer package from sdk/installer/Qorvel.wxs with wixl. STATS_ARCH x86 is the shipped
# form (32-bit QVPSAPI, QorvelRPC32 and tools from STATS_BIN); x64 puts 64-bit ones in their place.
# wixl leaves the File table's versions empty: they are filled from each file's own version resource,
# so that Windows Installer replaces files by version, and versioned files carry no hash.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$1 version=$2 stats_arch=$3 stats_bin=$4 x64_bin=$5

# Windows Installer reads a product version as major.minor.build (at most 255.255.65535) and ignores a
# fourth field when it looks for the products a package upgrades: a release that differed from the
# one before only there would match neither the upgrade nor the downgrade range and install beside
# it. Such a version is refused rather than cut to three fields, which would give two builds the same
# product version, so that neither could tell which one is newer.
if [[ ! "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
  echo "make-msi: version $version is not four numbers" >&2
  exit 1
fi
if ((10#${BASH_REMATCH[4]} != 0)); then
  echo "make-msi: version $version: the installer ignores the fourth field, so a package carries 0 there" \
       "(count releases in the first three)" >&2
  exit 1
fi
if ((10#${BASH_REMATCH[1]} > 255 || 10#${BASH_REMATCH[2]} > 255 || 10#${BASH_REMATCH[3]} > 65535)); then
  echo "make-msi: version $version: the installer's product version is at most 255.255.65535" >&2
  exit 1
fi

# "a.b.c.d" from the VS_FIXEDFILEINFO of a PE file (its signature 0xFEEF04BD, then the struct version,
# then the file version's high and low double words).
pe_file_version() {
  local offset ms ls
  offset=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | head -1 | cut -d: -f1)
  [[ -n "$offset" ]] || { echo "make-msi: $1 has no version resource" >&2; return 1; }
  read -r ms ls < <(od -An -tu4 -j $((offset + 8)) -N8 "$1")
  echo "$((ms >> 16)).$((ms & 65535)).$((ls >> 16)).$((ls & 65535))"
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
ln -s "$(cd "$stats_bin" && pwd)" "$stage/stats"
ln -s "$(cd "$x64_bin" && pwd)" "$stage/x64"
mkdir -p "$(dirname "$out")"
rm -f "$out"
# wixl resolves sources against the working folder.
(cd "$stage" && wixl -a x64 -D Version="$version" -D StatsArch="$stats_arch" -D StatsBin=stats -D BinX64=x64 \
   -o "$stage/package.msi" "$here/installer/Qorvel.wxs" 2>"$stage/wixl.log") \
  || { cat "$stage/wixl.log" >&2; echo "make-msi: wixl failed" >&2; exit 1; }

queries=()
for entry in QVPSAPI.dll:stats QorvelRPC32.dll:stats qvps.exe:stats qvpsreg.exe:stats Ondrix64.exe:x64; do
  file=${entry%%:*} folder=${entry#*:}
  v=$(pe_file_version "$stage/$folder/$file")
  queries+=(-q "UPDATE \`File\` SET \`Version\` = '$v', \`Language\` = '1033' WHERE \`File\` = '$file'")
  queries+=(-q "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$file'")
done
msibuild "$stage/package.msi" "${queries[@]}"
mv "$stage/package.msi" "$out"
