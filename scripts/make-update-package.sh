#!/usr/bin/env bash
# Makes Halvyn's own update package from a build:
#   scripts/make-update-package.sh <build folder> <output zip>
# The package holds Halvyn, the restart tool "Ostrel/Ostrel.exe" and "OstrelManifest.json",
# which lists each file with its SHA-256 digest (docs/selfupdate.md). The last line printed is
# the package's MD5 digest, which the front end sends with the update request.
#   HALVYN_UPDATE_VERSION  the version the manifest names (default: the build's project version)
#   HALVYN_UPDATE_EXTRA    a folder whose files are added at the same relative paths
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <build folder> <output zip>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
output=$2
case "$output" in /*) ;; *) output="$PWD/$output" ;; esac

version=${HALVYN_UPDATE_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}
if [ -z "$version" ]; then
    echo "no version: set HALVYN_UPDATE_VERSION" >&2
    exit 1
fi

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
install -D -m 755 "$build/app/Halvyn" "$staging/Halvyn"
install -D -m 755 "$build/tools/ostrel/Ostrel.exe" "$staging/Ostrel/Ostrel.exe"
if [ -n "${HALVYN_UPDATE_EXTRA:-}" ]; then
    if [ -n "$(find "$HALVYN_UPDATE_EXTRA" -type l)" ]; then
        echo "links are not allowed in $HALVYN_UPDATE_EXTRA" >&2
        exit 1
    fi
    cp -a "$HALVYN_UPDATE_EXTRA/." "$staging/"
fi

# Paths go into JSON as they are; only plain names keep that safe.
entries=()
while IFS= read -r path; do
    if ! [[ "$path" =~ ^[A-Za-z0-9._/\ -]+$ ]] || [ "$path" = OstrelManifest.json ]; then
        echo "file name not allowed in an update package: $path" >&2
        exit 1
    fi
    digest=$(sha256sum "$staging/$path" | cut -d' ' -f1)
    entries+=("    {\"path\": \"$path\", \"sha256\": \"$digest\"}")
done < <(cd "$staging" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)

{
    printf '{\n  "format": 1,\n  "version": "%s",\n  "files": [\n' "$version"
    for i in "${!entries[@]}"; do
        separator=,
        [ "$i" -eq $((${#entries[@]} - 1)) ] && separator=
        printf '%s%s\n' "${entries[$i]}" "$separator"
    done
    printf '  ]\n}\n'
} >"$staging/OstrelManifest.json"

rm -f "$output"
(cd "$staging" && zip -q -r -X "$output" .)
md5sum "$output" | cut -d' ' -f1
