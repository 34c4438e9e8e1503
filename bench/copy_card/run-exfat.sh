#!/bin/sh
# Runs copy_card against cp on a fresh exFAT card: an image of SIZE MiB, formatted with mkfs.exfat,
# attached to a loop device and mounted with mount.exfat-fuse (the card driver the tests use), in
# a private mount namespace so nothing shows in the machine's own mount table. The image lives in
# WORK and is removed at the end. Needs root.
#
# Usage: run-exfat.sh BIN SRC WORK SIZE [copy_card options]
#   BIN: the build's bin folder (copy_card); SRC: the files to copy (bench/make_music makes them).
# Example (5,000 files of 8-64 KiB; one file of 2 GB):
#   build/bin/make_music /tmp/cc-small 5000 8K-64K
#   bench/copy_card/run-exfat.sh build/bin /tmp/cc-small /tmp/cc-work 1024
#   build/bin/make_music /tmp/cc-big 1 2048M
#   bench/copy_card/run-exfat.sh build/bin /tmp/cc-big /tmp/cc-work 3072
set -eu
if [ $# -lt 4 ]; then
    echo "usage: run-exfat.sh BIN SRC WORK SIZE [copy_card options]" >&2
    exit 2
fi
bin=$(realpath "$1")
src=$(realpath "$2")
work=$3
size=$4
shift 4
mkdir -p "$work"
work=$(realpath "$work")
image="$work/card.img"
rm -f "$image"
# Written in full: the first write into a sparse or merely allocated image costs the host file
# system several times a later one, and would fall on whichever side copies first.
dd if=/dev/zero of="$image" bs=1M count="$size" conv=fsync status=none
mkfs.exfat -L BENCHCARD "$image" >/dev/null
exec unshare -m --propagation private sh -c '
    set -eu
    image=$1; work=$2; bin=$3; src=$4; shift 4
    point="$work/volumes/BENCHCARD"
    mkdir -p "$point"
    dev=$(losetup -f --show "$image")
    # Unmounted and detached however the run ends: the driver would outlive the namespace.
    trap '"'"'umount "$point" 2>/dev/null || true; losetup -d "$dev" 2>/dev/null || true; rm -f "$image"'"'"' EXIT
    mount.exfat-fuse "$dev" "$point" >/dev/null 2>&1
    # The driver, whose CPU seconds the bench prints beside each side'"'"'s own.
    COPY_CARD_DAEMON=$(pgrep -n -f "mount.exfat-fuse $dev $point" || true)
    export COPY_CARD_DAEMON
    rc=0
    "$bin/copy_card" "$@" "$src" "$point" || rc=$?
    exit $rc
' run-exfat "$image" "$work" "$bin" "$src" "$@"
