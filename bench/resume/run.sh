#!/usr/bin/env bash
# Installs a 256 MiB package (random bytes, so it hardly compresses) through Halvyn's update
# pipeline twice per round: undisturbed, and from a server that drops the connection at 30 %,
# 60 % and 90 % of the package (halvyn_resume_bench serves it itself, with an ETag and ranges).
# The retries resume where the package stood, so the bytes served stay near the package's
# size. Prints each round and the medians of REPEAT rounds (default 5).
#
# Usage: bench/resume/run.sh <path to halvyn_resume_bench>
# Target: bytes served with the drops < 1.1 x the package size.
set -euo pipefail

if [[ $# -ne 1 || ! -x $1 ]]; then
    echo "usage: $0 <path to halvyn_resume_bench>" >&2
    exit 2
fi
driver=$(realpath "$1")
repeat=${REPEAT:-5}

work=$(mktemp -d /tmp/halvyn-bench-resume.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/content" "$work/runs"
echo "Creating the package in $work ..."
head -c 256M /dev/urandom >"$work/content/assets.pak"
printf '#!/bin/sh\necho bench\n' >"$work/content/Bench.exe"
chmod 755 "$work/content/Bench.exe"
(cd "$work/content" && zip -q -0 -r "$work/Bench.zip" .)
rm -rf "$work/content"
md5=$(md5sum "$work/Bench.zip" | cut -d' ' -f1)

field() { sed -E "s/.*$1=([0-9.e+-]+).*/\\1/" <<<"$2"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Prints "<seconds> <served / package size> <requests>" of one install.
run() {
    local line
    mkdir -p "$work/runs/app"
    line=$("$driver" "$work/Bench.zip" "$md5" "$work/runs/app" Bench "$@")
    [[ -x $work/runs/app/Bench/Bench.exe ]] || { echo "not installed: $line" >&2; exit 1; }
    rm -rf "$work/runs/app"
    awk -v s="$(field seconds "$line")" -v b="$(field served_bytes "$line")" \
        -v p="$(field package_bytes "$line")" -v r="$(field requests "$line")" \
        'BEGIN { printf "%.3f %.4f %d\n", s, b / p, r }'
}

printf '\n%-6s %14s %14s %16s %9s\n' round "plain s" "drops s" "served/package" requests
plainTimes="" dropTimes="" ratios=""
for round in $(seq "$repeat"); do
    read -r p _ _ < <(run)
    read -r d ratio requests < <(run 0.3 0.6 0.9)
    plainTimes+=" $p" dropTimes+=" $d" ratios+=" $ratio"
    printf '%-6s %14s %14s %16s %9s\n' "$round" "$p" "$d" "$ratio" "$requests"
done
echo
awk -v p="$(median <<<"$plainTimes")" -v d="$(median <<<"$dropTimes")" -v r="$(median <<<"$ratios")" \
    'BEGIN { printf "Median: undisturbed install %.3f s; with drops at 30/60/90 %% %.3f s, bytes served %.3f x the package (target < 1.1)\n", p, d, r }'
