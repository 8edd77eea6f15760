#!/usr/bin/env bash
# Downloads a 64 MiB and a 1 GiB file from nginx on the loopback address through Halvyn's
# download workers (one worker, then ten at once) and through curl (one process, then ten at
# once), interleaved in the same run, and prints the throughput ratio Halvyn/curl and Halvyn's
# peak resident memory (VmHWM) for each case. The median of REPEAT rounds counts (default 3).
#
# Usage: bench/download/run.sh <path to halvyn_download_bench>
# Targets: ratio >= 0.9; peak memory growth from the 64 MiB to the 1 GiB file < 32 MiB.
set -euo pipefail

if [[ $# -ne 1 || ! -x $1 ]]; then
    echo "usage: $0 <path to halvyn_download_bench>" >&2
    exit 2
fi
driver=$(realpath "$1")
repeat=${REPEAT:-3}
sizes=(64M 1G)
workerCounts=(1 10)

here=$(dirname "$(realpath "$0")")
# shellcheck source=../nginx.sh
source "$here/../nginx.sh"

work=$(mktemp -d /tmp/halvyn-bench-download.XXXXXX)
# nginx's workers may run as an unprivileged user; they need to reach the served files.
chmod 755 "$work"
mkdir -p "$work/www" "$work/out"

cleanup() {
    nginxStop "$work/nginx"
    rm -rf "$work"
}
trap cleanup EXIT

echo "Creating the files to serve in $work/www ..."
for size in "${sizes[@]}"; do
    head -c "$size" /dev/urandom >"$work/www/$size.bin"
done
chmod 644 "$work/www"/*

nginxStart "$work/nginx" "$work/www"
base=$NGINX_BASE
echo "nginx $(nginx -v 2>&1 | sed 's|.*/||') on $base; curl $(curl --version | head -1 | cut -d' ' -f2)"

bytesOf() { stat -c %s "$work/www/$1.bin"; }

# Prints "<MB/s> <VmHWM KiB>" of one Halvyn run.
halvynRun() {
    local size=$1 workers=$2 line bytes seconds vmhwm
    line=$("$driver" "$base/$size.bin" "$work/out" "$workers")
    bytes=$(sed -E 's/.*bytes=([0-9]+).*/\1/' <<<"$line")
    seconds=$(sed -E 's/.*seconds=([0-9.e+-]+).*/\1/' <<<"$line")
    vmhwm=$(sed -E 's/.*vmhwm_kib=([0-9]+).*/\1/' <<<"$line")
    if [[ $bytes -ne $(($(bytesOf "$size") * workers)) ]]; then
        echo "Halvyn wrote $bytes bytes for $workers x $size" >&2
        exit 1
    fi
    rm -f "$work/out"/*
    awk -v b="$bytes" -v s="$seconds" -v m="$vmhwm" 'BEGIN { printf "%.1f %d\n", b / s / 1e6, m }'
}

# Prints "<MB/s>" of one curl run: all processes start together; the slowest one ends it.
curlRun() {
    local size=$1 workers=$2 i slowest total=0
    for i in $(seq "$workers"); do
        curl -s -o "$work/out/curl$i.bin" -w '%{time_total}\n' "$base/$size.bin" >"$work/out/time$i" &
    done
    wait
    slowest=$(cat "$work/out"/time* | sort -g | tail -1)
    for i in $(seq "$workers"); do
        total=$((total + $(stat -c %s "$work/out/curl$i.bin")))
    done
    if [[ $total -ne $(($(bytesOf "$size") * workers)) ]]; then
        echo "curl wrote $total bytes for $workers x $size" >&2
        exit 1
    fi
    rm -f "$work/out"/*
    awk -v b="$total" -v s="$slowest" 'BEGIN { printf "%.1f\n", b / s / 1e6 }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }

declare -A peak
printf '\n%-6s %-8s %12s %12s %8s %14s\n' size workers "Halvyn MB/s" "curl MB/s" ratio "Halvyn VmHWM"
for size in "${sizes[@]}"; do
    for workers in "${workerCounts[@]}"; do
        halvynRates="" curlRates="" peaks=""
        for _ in $(seq "$repeat"); do
            read -r rate vmhwm < <(halvynRun "$size" "$workers")
            halvynRates+=" $rate"
            peaks+=" $vmhwm"
            curlRates+=" $(curlRun "$size" "$workers")"
        done
        h=$(median <<<"$halvynRates")
        c=$(median <<<"$curlRates")
        peak[$size,$workers]=$(maximum <<<"$peaks")
        printf '%-6s %-8s %12s %12s %8s %10.1f MiB\n' "$size" "$workers" "$h" "$c" \
            "$(awk -v h="$h" -v c="$c" 'BEGIN { printf "%.2f", h / c }')" \
            "$(awk -v k="${peak[$size,$workers]}" 'BEGIN { print k / 1024 }')"
    done
done

echo
for workers in "${workerCounts[@]}"; do
    awk -v small="${peak[64M,$workers]}" -v large="${peak[1G,$workers]}" -v w="$workers" 'BEGIN {
        printf "Peak memory growth 64M -> 1G, %2d worker(s): %.1f MiB (target < 32 MiB)\n",
               w, (large - small) / 1024 }'
done
