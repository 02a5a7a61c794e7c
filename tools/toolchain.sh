# Finds or makes the Debian 13 toolchain that ./dev works in.
#
# A host that has the packages is used as it is. Any other host gets a Debian 13 root in the user's cache. Only
# /usr and /etc come from that root, so files, devices and sockets are where the user expects them.
#
# REROVO_VUZ_TOOLCHAIN names another folder for the root, which is then used even on a host that has the packages:
# a root made there from nothing but the package lists shows whether they name everything that the commands run.

root=${REROVO_VUZ_TOOLCHAIN:-${XDG_CACHE_HOME:-$HOME/.cache}/rerovo_vuz/debian-13}

say() { echo "dev: $*" >&2; }

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

# missing_packages SYSTEM PACKAGE... prints those that are not installed below the folder SYSTEM.
missing_packages() {
    comm -13 <(dpkg-query --admindir="$1/var/lib/dpkg" -W -f '${db:Status-Status} ${Package}\n' 2>/dev/null |
        sed -n 's/^installed //p' | sort -u) <(printf '%s\n' "${@:2}" | sort -u)
}

create_root() {
    local tools=(mmdebstrap bubblewrap debian-archive-keyring)
    say "installing on this machine: ${tools[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install --yes --no-install-recommends "${tools[@]}"
    [[ -d $root ]] && return
    say "making a Debian 13 root in $root (about 2 GB, a few minutes, once)"
    as_root rm -rf --one-file-system "$root.new"
    as_root mmdebstrap --variant=apt trixie "$root.new"
    as_root mv "$root.new" "$root"
}

install_in_root() {
    say "installing in $root: $*"
    as_root bwrap --bind "$root" / --dev /dev --proc /proc --ro-bind /etc/resolv.conf /etc/resolv.conf \
        --ro-bind-try /etc/hosts /etc/hosts --unsetenv TMPDIR --setenv PATH /usr/sbin:/usr/bin \
        --setenv DEBIAN_FRONTEND noninteractive sh -ec '
            apt="apt-get -o APT::Sandbox::User=root"
            dpkg --configure --pending
            $apt update
            $apt install --yes --no-install-recommends "$@"' sh "$@"
}

update_root() {
    local missing
    mkdir -p "$(dirname "$root")"
    {
        flock 9
        [[ -d $root ]] && command -v bwrap >/dev/null || create_root
        mapfile -t missing < <(missing_packages "$root" "$@")
        ((${#missing[@]} == 0)) || install_in_root "${missing[@]}"
    } 9>"$root.lock" </dev/null >&2
}

exec_in_root() {
    local mounts=() path
    for path in /*; do
        case $path in
        /usr | /etc | /bin | /sbin | /lib | /lib32 | /lib64 | /libx32) ;;
        *) [[ -d $path && -x $path ]] && mounts+=(--dev-bind "$path" "$path") ;;
        esac
    done
    for path in usr etc bin sbin lib lib64; do
        mounts+=(--ro-bind-try "$root/$path" "/$path")
    done
    for path in /etc/{passwd,group,hosts,resolv.conf,machine-id}; do
        [[ -f $path && -f $root$path ]] && mounts+=(--ro-bind "$path" "$path")
    done
    REROVO_VUZ_IN_TOOLCHAIN=1 exec bwrap "${mounts[@]}" --chdir "$PWD" --die-with-parent "$@"
}

# enter_toolchain LISTS ARGUMENT... returns once the packages of the array named LISTS are at hand, which can mean
# that ./dev was started again with the same arguments inside the root.
enter_toolchain() {
    local -n lists=$1
    local packages=() list
    if [[ -z ${REROVO_VUZ_IN_TOOLCHAIN-} ]]; then
        for list in "${lists[@]}"; do
            packages+=($(sed 's/#.*//' "$checkout/tools/packages/$list.txt"))
        done
        if [[ -n ${REROVO_VUZ_TOOLCHAIN-} || -n $(missing_packages "" "${packages[@]}") ]]; then
            update_root "${packages[@]}"
            exec_in_root "$checkout/dev" "${@:2}"
        fi
    fi
    # PySide6 belongs to the system's Python, not to one that the user has put first.
    export PATH=/usr/bin:$PATH
}
