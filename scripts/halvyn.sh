#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/halvyn.sh run    install what is missing, build, start Halvyn in build/appfolder
#   scripts/halvyn.sh test   install what is missing, build, run every test
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
jobs=$(nproc)

setup() {
    "$root/scripts/setup-debian.sh"
    cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j"$jobs"
}

run() {
    local appfolder="$build/appfolder"
    mkdir -p "$appfolder"
    cp -f "$build/app/Halvyn" "$appfolder/Halvyn"
    echo "Halvyn listens on ws://127.0.0.1:39847; logs in $appfolder/GXHub_Logs"
    exec "$appfolder/Halvyn"
}

run_tests() {
    ctest --test-dir "$build" --output-on-failure -j"$jobs"
}

case "${1:-}" in
run) setup && run ;;
test) setup && run_tests ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
