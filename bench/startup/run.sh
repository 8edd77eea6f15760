#!/usr/bin/env bash
# Times Halvyn from its start to an open port with a store of APPS installed apps (default
# 1000) of FILES files each (default 100), against an empty store in the same run, with a
# cold file cache (all caches dropped before each start; needs root) and a warm one. Prints
# every start, then the medians of REPEAT rounds (default 5), their ratios, the CPU time
# Halvyn had spent by then, and the time until its first version list.
#
# Usage: bench/startup/run.sh <path to halvyn_startup_bench>
#   HALVYN=<Halvyn executable> measures that one instead of the build's, to compare builds.
# Targets: start to listening with the large store < 2x the empty store's, cold and warm.
# Runs itself in a network namespace of its own, so that no other Halvyn holds the port.
set -euo pipefail

if [[ $# -ne 1 || ! -x $1 ]]; then
    echo "usage: $0 <path to halvyn_startup_bench>" >&2
    exit 2
fi
if [[ -z ${HALVYN_BENCH_OWN_NETWORK:-} ]]; then
    exec env HALVYN_BENCH_OWN_NETWORK=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' \
        "$(realpath "$0")" "$@"
fi
driver=$(realpath "$1")
repeat=${REPEAT:-5}
apps=${APPS:-1000}
files=${FILES:-100}
if [[ $(id -u) -ne 0 ]]; then
    echo "dropping the file cache needs root" >&2
    exit 2
fi

work=$(mktemp -d /tmp/halvyn-bench-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "Laying out $apps apps of $files files each in $work ..."
"$driver" make "$work/empty" 0 0 ${HALVYN:+"$HALVYN"}
"$driver" make "$work/store" "$apps" "$files" ${HALVYN:+"$HALVYN"}

dropCaches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

# Prints "<listen ms> <listen CPU ms> <list ms> <list CPU ms>" of one start.
start() {
    local folder=$1 expected=$2 line
    line=$("$driver" run "$work/$folder" "$expected")
    sed -E 's/listen_ms=([^ ]+) listen_cpu_ms=([^ ]+) list_ms=([^ ]+) list_cpu_ms=([^ ]+)/\1 \2 \3 \4/' <<<"$line"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A listen listenCpu list listCpu
record() {
    local key=$1 values
    read -r -a values
    listen[$key]+=" ${values[0]}" listenCpu[$key]+=" ${values[1]}"
    list[$key]+=" ${values[2]}" listCpu[$key]+=" ${values[3]}"
    printf '%-6s %-12s %10.1f %10.1f %12.1f %10.1f\n' "$round" "$key" "${values[@]}"
}

# Starts once in each folder; the order alternates so that neither always goes first.
measure() {
    local cache=$1 folder
    local order=(empty store)
    ((round % 2)) || order=(store empty)
    for folder in "${order[@]}"; do
        local expected=0
        [[ $folder == store ]] && expected=$apps
        [[ $cache == cold ]] && dropCaches
        record "$cache-$folder" < <(start "$folder" "$expected")
    done
}

# Unmeasured: brings the program and both stores into the cache.
start empty 0 >/dev/null
start store "$apps" >/dev/null

printf '\n%-6s %-12s %10s %10s %12s %10s\n' round start "listen ms" "CPU ms" "version list" "CPU ms"
for round in $(seq "$repeat"); do
    measure cold
    measure warm
done

echo
printf '%-6s %-8s %10s %10s %14s %10s\n' cache store "listen ms" "CPU ms" "version list ms" "CPU ms"
for cache in cold warm; do
    for folder in empty store; do
        key=$cache-$folder
        printf '%-6s %-8s %10.1f %10.1f %14.1f %10.1f\n' "$cache" "$folder" \
            "$(median <<<"${listen[$key]}")" "$(median <<<"${listenCpu[$key]}")" \
            "$(median <<<"${list[$key]}")" "$(median <<<"${listCpu[$key]}")"
    done
done
echo
for cache in cold warm; do
    awk -v s="$(median <<<"${listen[$cache-store]}")" -v e="$(median <<<"${listen[$cache-empty]}")" \
        -v c="$cache" -v n="$apps" \
        'BEGIN { printf "%s cache: start to listening with %d apps / empty store = %.2f (target < 2)\n", c, n, s / e }'
done
