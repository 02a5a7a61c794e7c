# Runs a program under Debian's own kernel, whose vivid driver is a V4L2 camera in software. The guest sees this
# machine's files, read-only. It is emulated, so it needs neither KVM nor any privilege.

kernel=$(dirname "$root")/kernel
guest_modules=(virtio_pci 9pnet_virtio 9p vivid)
guest_time_limit=600

fetch_kernel() (
    local work=$kernel.new package
    local options=(-o Dir::State::Lists="$work/lists" -o Dir::State::status=/dev/null -o Dir::Cache="$work"
        -o APT::Sandbox::User="$(id -un)")
    say "unpacking Debian's kernel into $kernel (about 100 MB, once)"
    rm -rf "$work"
    mkdir -p "$work/lists/partial"
    cd "$work"
    apt-get "${options[@]}" update
    package=$(apt-cache "${options[@]}" depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-.*\)/\1/p')
    apt-get "${options[@]}" download "$package"
    dpkg-deb --extract ./*.deb files
    ln -s usr/lib files/lib
    /usr/sbin/depmod --basedir files "${package#linux-image-}"
    mv files "$kernel"
    rm -rf "$work"
)

# make_initramfs FOLDER PROGRAM prints the archive that the guest boots from.
make_initramfs() (
    local module
    mkdir -p "$1"/{bin,host,modules}
    cd "$1"
    cp /usr/bin/busybox bin
    cp "$checkout/tools/guest_init.sh" init
    echo "$2" >program
    /usr/sbin/modprobe --dirname "$kernel" --set-version "$(ls "$kernel/lib/modules")" --config /dev/null \
        --show-depends --all "${guest_modules[@]}" | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' |
        while read -r module; do
            xz --decompress --stdout "$module" >"modules/$(basename "$module" .xz)"
            basename "$module" .xz >>modules/order
        done
    find . | cpio --create --format=newc --quiet
)

run_in_virtual_machine() {
    mkdir -p "$(dirname "$kernel")"
    { flock 9 && { [[ -d $kernel ]] || fetch_kernel; }; } 9>"$kernel.lock" >&2
    make_service_folder
    make_initramfs "$service_folder/guest" "$1" >"$service_folder/initramfs"
    timeout --foreground "$guest_time_limit" qemu-system-x86_64 -cpu max -smp 2 -m 1G -nodefaults -display none \
        -no-reboot -serial stdio -kernel "$kernel"/boot/vmlinuz-* -initrd "$service_folder/initramfs" \
        -append "console=ttyS0 quiet panic=-1" \
        -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap </dev/null |
        tee "$service_folder/console"
    grep -q '^guest: exit status 0' "$service_folder/console"
}
