# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What the scripts share. Source it with: . "$root/scripts/lib.sh"
# It defines functions only and changes nothing until one is called.

# Runs a command inside a fresh network namespace whose only interface is lo,
# so nothing it starts can reach another host whatever address it is given.
# Where no namespace can be made, it says so on stderr and runs the command on
# the host's network.
isolated() {
    if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
        unshare --net -- bash -c 'ip link set lo up && exec "$@"' isolated "$@"
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        unshare --user --map-root-user --net -- bash -c 'ip link set lo up && exec "$@"' isolated "$@"
    else
        echo "$(basename "$0"): cannot create a private network namespace here; running on the host's network" >&2
        "$@"
    fi
}

# Points every settings store, even a stray one, at a private folder under the
# given directory instead of the user's own, and seeds the panel's store there
# with a loopback address (never the panel's 192.168.0.10 default).
# Usage: private_settings DIR [ADDRESS [PORT]]  (default 127.0.0.1, 10001)
# Exports XDG_CONFIG_HOME, XDG_RUNTIME_DIR and HOME.
private_settings() {
    local dir="$1" address="${2:-127.0.0.1}" port="${3:-10001}"
    case "$address" in
    127.*) ;;
    *)
        echo "$(basename "$0"): $address is not a loopback address" >&2
        return 1
        ;;
    esac
    export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home"
    mkdir -p "$XDG_CONFIG_HOME/Korvint Instruments srl" "$HOME" "$XDG_RUNTIME_DIR" &&
        chmod 700 "$XDG_RUNTIME_DIR"
    printf '[General]\nip_address=%s\nip_port=%s\n' "$address" "$port" \
        >"$XDG_CONFIG_HOME/Korvint Instruments srl/Visual Polvane.conf"
}
