#!/usr/bin/env bash
# stamp-version.sh FROM TO FILE...: rewrites a built binary's version resource in place from version
# FROM to version TO (four numbers each): the fixed part's file and product versions, and the
# FileVersion and ProductVersion strings, which keep their length. Makes the "newer release" of the
# upgrade test from the files of this build.
set -euo pipefail
from=$1 to=$2; shift 2
(( ${#from} == ${#to} )) || { echo "stamp-version: $from and $to differ in length"; exit 1; }
IFS=. read -r a b c d <<<"$from"
IFS=. read -r e f g h <<<"$to"
for file in "$@"; do
  FROM_MS=$(( (a << 16) | b )) FROM_LS=$(( (c << 16) | d )) TO_MS=$(( (e << 16) | f )) TO_LS=$(( (g << 16) | h )) \
  FROM_TEXT=$from TO_TEXT=$to perl -0777 -pi -e '
    my $fixed_from = pack("V", 0xFEEF04BD) . pack("V", 0x10000) . pack("VV", $ENV{FROM_MS}, $ENV{FROM_LS});
    my $fixed_to = pack("V", 0xFEEF04BD) . pack("V", 0x10000) . pack("VV", $ENV{TO_MS}, $ENV{TO_LS});
    # signature, struct version, file version, then the product version (same numbers here)
    s/\Q$fixed_from\E\Q@{[pack("VV", $ENV{FROM_MS}, $ENV{FROM_LS})]}\E/$fixed_to . pack("VV", $ENV{TO_MS}, $ENV{TO_LS})/e
      or die "no fixed version $ENV{FROM_TEXT} in $ARGV\n";
    my $text_from = join("", map { $_ . "\0" } split(//, $ENV{FROM_TEXT}));
    my $text_to = join("", map { $_ . "\0" } split(//, $ENV{TO_TEXT}));
    s/\Q$text_from\E/$text_to/g or die "no version text $ENV{FROM_TEXT} in $ARGV\n";
  ' "$file"
done
