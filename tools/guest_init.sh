#!/bin/busybox sh
# The first process of the virtual machine: sets up two cameras and udev, runs /program, and powers off.
/bin/busybox --install -s /bin

# A webcam with a metadata node beside it, as USB cameras have, and an HDMI grabber whose sizes are a range.
cameras="n_devs=2 node_types=0x20001,0x1 num_inputs=1,1 input_types=0,3"
for module in $(cat /modules/order); do
    insmod "/modules/$module" $([ "$module" = vivid.ko ] && echo "$cameras")
done

mount -t 9p -o trans=virtio,ro,cache=loose,msize=512000 host /host
mount -t devtmpfs dev /host/dev
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t tmpfs run /host/run

export PATH=/usr/bin:/bin LANG=C.UTF-8 SYSTEMD_IGNORE_CHROOT=1 SYSTEMD_LOG_LEVEL=crit
# The library's log is left out: with vivid's thousands of formats it would take minutes over the serial line.
set -o pipefail
chroot /host sh -ec '
    /usr/lib/systemd/systemd-udevd --daemon
    udevadm trigger --action=add --subsystem-match=video4linux --settle
    exec "$0"' "$(cat /program)" 2>&1 | /bin/grep -v '^\[rerovo-vuz\]'
echo "guest: exit status $?"
poweroff -f
