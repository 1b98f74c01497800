#!/usr/bin/env bash
# run-in-guest.sh [--smp N] [--mem M] [--rw DIR]... [--out DIR]... [--timeout SECS] [--boot-timeout SECS] -- COMMAND...
#
# Runs COMMAND as root in a full-system emulated x86_64 machine whose kernel executes 32-bit programs, for
# hosts that refuse them. The guest sees this machine's / read-only under an overlay in its own RAM (so /tmp,
# /root... are scratch) and the current directory and every --rw DIR read-write at the same paths, cached in
# the guest (programs run from there), and every --out DIR read-write and uncached (large output). COMMAND
# runs in the current directory with this shell's exported environment and no standard input; its output
# streams back here. Status: COMMAND's; 124 when --timeout ended the machine; 125 when the machine never
# started the command (did not boot) or ended without a status (died): the console's end is shown then.
#
# The kernel (Debian's linux-image-amd64) and a static busybox are taken with "apt-get download" into
# QV_GUEST_CACHE (default /var/cache/qv-guest); qemu-system-x86 is installed when missing. Within the guest
# Unix sockets cannot live on the shared folders: keep TMPDIR and Wine prefixes on the overlay.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

log() { printf 'guest: %s\n' "$*" >&2; }
die() { log "$*"; exit 125; }

smp=${QV_GUEST_SMP:-4}
mem=${QV_GUEST_MEM:-8G}
timeout_s=0
boot_timeout_s=600
cache=${QV_GUEST_CACHE:-/var/cache/qv-guest}
# QEMU 7.2's TCG faults a user-mode IRETQ (Wine's 64-bit system-call return) as a supervisor access when the
# guest kernel enables SMAP: the kernel oopses and kills every Wine process. Without SMAP it runs.
cpu=${QV_GUEST_CPU:-max,-smap}
rw_dirs=()
while (($#)); do
  case $1 in
    --smp) smp=${2:?--smp takes a count}; shift 2 ;;
    --mem) mem=${2:?--mem takes a size}; shift 2 ;;
    --timeout) timeout_s=${2:?--timeout takes seconds}; shift 2 ;;
    --boot-timeout) boot_timeout_s=${2:?--boot-timeout takes seconds}; shift 2 ;;
    --rw) rw_dirs+=("loose	$(cd "${2:?--rw takes a directory}" && pwd -P)"); shift 2 ;;
    --out) rw_dirs+=("none	$(cd "${2:?--out takes a directory}" && pwd -P)"); shift 2 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done
(($#)) || die "usage: run-in-guest.sh [--smp N] [--mem M] [--rw DIR]... [--timeout SECS] -- COMMAND..."

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "$@"
}
ensure_qemu() {
  command -v qemu-system-x86_64 >/dev/null && return
  log "installing qemu-system-x86"
  { apt_install qemu-system-x86 || { apt-get update -qq && apt_install qemu-system-x86; }; } >/dev/null 2>&1 \
    || die "could not install qemu-system-x86"
}

# The modules for virtio, 9p and the overlay, in the order of their dependencies.
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_console virtio-rng
         9pnet 9pnet_virtio netfs fscache 9p overlay)
# A change of the init or of the modules makes a new initramfs.
guest_version=$({ cat "$here/init.sh"; printf '%s\n' "${modules[@]}"; } | sha256sum | cut -c1-16)

ensure_guest() {
  [[ -f $cache/vmlinuz && -f $cache/initrd.gz && "$(cat "$cache/version" 2>/dev/null)" == "$guest_version" ]] && return
  local tmp kpkg
  tmp=$(mktemp -d "$cache/build.XXXXXX")
  trap 'rm -rf "$tmp"' RETURN
  kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
  if [[ -z $kpkg ]]; then
    apt-get update -qq >/dev/null 2>&1 || true
    kpkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
  fi
  [[ -n $kpkg ]] || die "cannot tell which kernel package linux-image-amd64 stands for"
  log "preparing the guest from $kpkg and busybox-static (once, into $cache)"
  # apt-get download as root drops to _apt where it can: a folder everyone may write keeps it quiet.
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get download "$kpkg" busybox-static >download.log 2>&1) \
    || { cat "$tmp/download.log" >&2; die "apt-get download failed"; }
  mkdir "$tmp/k" "$tmp/b" "$tmp/initrd"
  dpkg-deb -x "$tmp"/linux-image-*.deb "$tmp/k"
  dpkg-deb -x "$tmp"/busybox-static_*.deb "$tmp/b"
  local kver modroot m f
  kver=$(ls "$tmp/k/lib/modules" | head -1)
  modroot=$tmp/k/lib/modules/$kver
  mkdir -p "$tmp/initrd"/{bin,dev,proc,sys,modules}
  cp "$tmp/b/bin/busybox" "$tmp/initrd/bin/busybox"
  for m in "${modules[@]}"; do
    f=$(find "$modroot/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" \) | head -1)
    if [[ -z $f ]]; then
      grep -q "/$m.ko" "$modroot/modules.builtin" && continue
      die "module $m not found in $kpkg"
    fi
    case $f in
      *.xz) xz -dc "$f" >"$tmp/initrd/modules/$m.ko" ;;
      *.zst) zstd -qdc "$f" >"$tmp/initrd/modules/$m.ko" ;;
      *) cp "$f" "$tmp/initrd/modules/$m.ko" ;;
    esac
    echo "$m" >>"$tmp/initrd/modules/order"
  done
  install -m 755 "$here/init.sh" "$tmp/initrd/init"
  (cd "$tmp/initrd" && find . | "$tmp/b/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$tmp/initrd.gz"
  cp "$tmp/k/boot/vmlinuz-$kver" "$cache/vmlinuz.new"
  mv "$tmp/initrd.gz" "$cache/initrd.gz"
  mv "$cache/vmlinuz.new" "$cache/vmlinuz"
  echo "$kpkg $kver" >"$cache/kernel"
  echo "$guest_version" >"$cache/version"
}

ensure_qemu
mkdir -p "$cache"
(
  flock 9
  ensure_guest
) 9>"$cache/.lock"

job=$(mktemp -d "${TMPDIR:-/tmp}/qv-guest-job.XXXXXX")
qemu_pid=
readers=()
cleanup() {
  local p
  [[ -z $qemu_pid ]] || kill "$qemu_pid" 2>/dev/null || true
  for p in "${readers[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$job"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# qemu's option values double their commas.
qarg() { printf '%s' "${1//,/,,}"; }

cwd=$(pwd -P)
[[ $cwd != / ]] && rw_dirs=("loose	$cwd" "${rw_dirs[@]}")
: >"$job/rw-paths"
rw_args=()
n=0
# Parents are mounted before their children.
while IFS=$'\t' read -r mode d; do
  [[ -n $d ]] || continue
  [[ $d != / ]] || die "/ cannot be shared read-write"
  printf '%s\t%s\n' "$mode" "$d" >>"$job/rw-paths"
  rw_args+=(-fsdev "local,id=rw$n,path=$(qarg "$d"),security_model=none,multidevs=remap"
            -device "virtio-9p-pci,fsdev=rw$n,mount_tag=rw$n")
  n=$((n + 1))
done < <(printf '%s\n' "${rw_dirs[@]}" | awk -F'\t' 'NF && !seen[$2]++ { print length($2) "\t" $0 }' | sort -n -s | cut -f2-)

{
  echo '#!/bin/bash'
  export -p | grep -vE '^declare -x (PWD|OLDPWD|SHLVL|_|QV_GUEST_[A-Z_]*)(=|$)' || true
  printf 'cd %q || exit 125\n' "$cwd"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$job/job.sh"

mkfifo "$job/stdout" "$job/stderr"
cat "$job/stdout" &
readers+=($!)
cat "$job/stderr" >&2 &
readers+=($!)
: >"$job/console.log"

j=$(qarg "$job")
qemu=(qemu-system-x86_64 -nodefaults -no-user-config -machine pc -accel tcg,thread=multi,tb-size=1024
  -cpu "$cpu" -smp "$smp" -m "$mem" -display none -no-reboot
  -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz"
  # tsc=reliable: otherwise the TSC is found unsynchronised and every clock read becomes a trip to the HPET.
  -append "console=ttyS0 quiet loglevel=4 panic=-1 mitigations=off tsc=reliable rdinit=/init"
  -chardev "file,id=con,path=$j/console.log,append=on" -serial chardev:con
  -device virtio-serial-pci
  -chardev "file,id=out,path=$j/stdout" -device virtserialport,chardev=out,name=stdout
  -chardev "file,id=err,path=$j/stderr" -device virtserialport,chardev=err,name=stderr
  -fsdev "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap"
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot
  -fsdev "local,id=job,path=$j,security_model=none" -device virtio-9p-pci,fsdev=job,mount_tag=job
  "${rw_args[@]}"
  -device virtio-rng-pci)

"${qemu[@]}" </dev/null >"$job/qemu.log" 2>&1 &
qemu_pid=$!
start=$SECONDS
ended_by=
while kill -0 "$qemu_pid" 2>/dev/null; do
  if [[ ! -e $job/started ]] && ((SECONDS - start >= boot_timeout_s)); then
    ended_by=boot
    break
  fi
  if ((timeout_s > 0 && SECONDS - start >= timeout_s)); then
    ended_by=timeout
    break
  fi
  sleep 1
done
if [[ -n $ended_by ]]; then
  kill "$qemu_pid" 2>/dev/null || true
fi
status=0
wait "$qemu_pid" || status=$?
qemu_pid=
# The readers end when qemu has closed the FIFOs; opening them here frees a reader qemu never reached.
: <>"$job/stdout"
: <>"$job/stderr"
wait "${readers[@]}" 2>/dev/null || true
readers=()
show_console() {
  [[ ! -s $job/qemu.log ]] || sed 's/^/  qemu: /' "$job/qemu.log" >&2
  tail -30 "$job/console.log" | sed 's/^/  console: /' >&2
}
if [[ -s $job/rc ]]; then
  exit "$(<"$job/rc")"
fi
case $ended_by in
  boot) log "the machine did not start the command within $boot_timeout_s s (did not boot)"; show_console; exit 125 ;;
  timeout) log "the machine was ended after $timeout_s s"; exit 124 ;;
esac
if [[ -e $job/started ]]; then
  log "the machine died while the command ran (qemu status $status)"
else
  log "the machine ended before it started the command (qemu status $status)"
fi
show_console
exit 125
