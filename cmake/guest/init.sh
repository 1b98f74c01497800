#!/bin/busybox sh
# The guest's first process: this machine's / read-only over 9p under an overlay in the guest's RAM, the
# job folder and the read-write folders over 9p at their own paths, the job run in a chroot, then off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/order); do insmod /modules/$m.ko 2>/dev/null || echo "guest: cannot load module $m"; done
fail() { echo "guest: $*"; poweroff -f; }
opts=trans=virtio,version=9p2000.L,msize=512000
mkdir -p /lower /rw /newroot /job
# cache=loose for the root and the working folder: with cache=mmap or none, large reads come back short and
# Wine, which reads a PE image's sections with single preads, starts programs with parts of their code
# missing. The host must leave these files alone while the guest runs. Folders given for output only are
# uncached: large files written through the loose cache reached the host cut short.
mount -t 9p -o $opts,cache=loose,ro hostroot /lower || fail "cannot mount the host's root"
mount -t 9p -o $opts,cache=none job /job || fail "cannot mount the job folder"
# The overlay's writes (Wine prefixes above all) live in the guest's memory: let them use most of it.
mount -t tmpfs -o mode=0755,size=85% tmpfs /rw
mkdir /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /newroot || fail "cannot mount the overlay"
r=/newroot
mount -t proc proc $r/proc
mount -t sysfs sysfs $r/sys
mount -t devtmpfs devtmpfs $r/dev
mkdir -p $r/dev/pts $r/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts $r/dev/pts
mount -t tmpfs -o mode=1777 tmpfs $r/dev/shm
# A bare devtmpfs has no /dev/fd: process substitution (and so the driver's socket wait) needs it.
ln -sf /proc/self/fd $r/dev/fd
ln -sf /proc/self/fd/0 $r/dev/stdin
ln -sf /proc/self/fd/1 $r/dev/stdout
ln -sf /proc/self/fd/2 $r/dev/stderr
mount -t tmpfs -o mode=0755 tmpfs $r/run
mount -t tmpfs -o mode=1777 tmpfs $r/tmp
mkdir -p $r/run/lock $r/run/guest $r/run/host
# The host's root once more, cached and read-only, beneath any folder shared uncached over it: what the
# host wrote before the boot reads fastest from here.
mount --bind /lower $r/run/host
mount --move /job $r/run/guest
j=$r/run/guest
n=0
while IFS="	" read -r cache path; do
  [ -n "$path" ] || continue
  mkdir -p "$r$path"
  mount -t 9p -o $opts,cache=$cache rw$n "$r$path" || fail "cannot mount $path"
  n=$((n + 1))
done <$j/rw-paths
ip link set lo up
hostname qvguest
port() { for p in /sys/class/virtio-ports/*; do [ "$(cat $p/name)" = "$1" ] && echo /dev/${p##*/}; done; }
mkfifo /o /e
cat /o >$(port stdout) &
co=$!
cat /e >$(port stderr) &
ce=$!
echo started >$j/started
chroot $r /bin/bash /run/guest/job.sh </dev/null >/o 2>/e
echo $? >$j/rc
# Output still held open by processes the job left behind is not waited for long.
i=0
while [ $i -lt 20 ] && { kill -0 $co 2>/dev/null || kill -0 $ce 2>/dev/null; }; do sleep 0.1; i=$((i + 1)); done
sync
poweroff -f
