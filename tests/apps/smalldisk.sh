#!/bin/sh
# Runs a test program with a 24 MiB tmpfs of its own, mounted in a private mount namespace, so
# that nothing outside it sees the mount. The program finds the mount in HALVYN_SMALL_DISK.
# Exits 77 (skipped) where mount namespaces are not allowed.
#
# smalldisk.sh <test program> [arguments...]
set -eu
if ! unshare -m true 2>/dev/null; then
    echo "no mount namespace for the small disk; skipped" >&2
    exit 77
fi
disk=$(mktemp -d /tmp/halvyn-small-disk.XXXXXX)
status=0
unshare -m sh -c 'mount -t tmpfs -o size=24m halvyn-small-disk "$1" && shift &&
    HALVYN_SMALL_DISK="$0" exec "$@"' "$disk" "$disk" "$@" || status=$?
rmdir "$disk"
exit "$status"
