#!/usr/bin/env bash
# Downloads a 64 MiB and a 1 GiB file from nginx on the loopback address through Halvyn's
# download workers (one worker, then ten at once) and through two references: curl alone (one
# process, then ten at once), and curl with md5sum reading the same stream
# (`curl | tee <file> | md5sum`), which does the work a Halvyn download does: store the
# package and hash it as it arrives. Everything runs interleaved in the same run. It prints
# the throughput ratios Halvyn/reference, the CPU time each spends per GiB and Halvyn's peak
# resident memory (VmHWM) for each case. The median of REPEAT rounds counts (default 3).
#
# Usage: bench/download/run.sh <path to halvyn_download_bench>
# Targets: ratio to curl with md5sum >= 0.9; peak memory growth from the 64 MiB to the 1 GiB
# file < 32 MiB.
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

# Prints the value of name=value in the driver's line.
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

# Prints "<MB/s> <CPU seconds> <VmHWM KiB>" of one Halvyn run.
halvynRun() {
    local size=$1 workers=$2 line bytes seconds cpu vmhwm
    line=$("$driver" "$base/$size.bin" "$work/out" "$workers")
    bytes=$(field bytes "$line")
    seconds=$(field seconds "$line")
    cpu=$(field cpu_seconds "$line")
    vmhwm=$(field vmhwm_kib "$line")
    if [[ $bytes -ne $(($(bytesOf "$size") * workers)) ]]; then
        echo "Halvyn wrote $bytes bytes for $workers x $size" >&2
        exit 1
    fi
    rm -f "$work/out"/*
    awk -v b="$bytes" -v s="$seconds" -v c="$cpu" -v m="$vmhwm" \
        'BEGIN { printf "%.1f %.3f %d\n", b / s / 1e6, c, m }'
}

# The CPU seconds of the children the shell has waited for, from a file `times` wrote: `times`
# straight into a file, since in a pipe it would run in a subshell that has no children.
childCpu() {
    tail -1 "$1" | awk '{
        split($1, u, /[ms]/); split($2, s, /[ms]/)
        printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}

# Fails the run unless the reference wrote every byte.
checkWritten() {
    local size=$1 workers=$2 i total=0
    for i in $(seq "$workers"); do
        total=$((total + $(stat -c %s "$work/out/curl$i.bin")))
    done
    if [[ $total -ne $(($(bytesOf "$size") * workers)) ]]; then
        echo "the reference wrote $total bytes for $workers x $size" >&2
        exit 1
    fi
    echo "$total"
}

# Prints "<MB/s> <CPU seconds>" of one curl run: all processes start together; the slowest
# one ends it. The CPU time is that of the curl processes.
curlRun() {
    local size=$1 workers=$2 i slowest total cpu
    for i in $(seq "$workers"); do
        curl -s -o "$work/out/curl$i.bin" -w '%{time_total}\n' "$base/$size.bin" >"$work/out/time$i" &
    done
    wait
    times >"$work/out/cpu.txt"
    cpu=$(childCpu "$work/out/cpu.txt")
    slowest=$(cat "$work/out"/time* | sort -g | tail -1)
    total=$(checkWritten "$size" "$workers")
    rm -f "$work/out"/*
    awk -v b="$total" -v s="$slowest" -v c="$cpu" 'BEGIN { printf "%.1f %.3f\n", b / s / 1e6, c }'
}

# Prints "<MB/s> <CPU seconds>" of one run of curl with md5sum: from starting all pipelines
# to the last digest, with the CPU time of curl, tee and md5sum together.
hashingCurlRun() {
    local size=$1 workers=$2 i start seconds total cpu
    start=$EPOCHREALTIME
    for i in $(seq "$workers"); do
        curl -s "$base/$size.bin" | tee "$work/out/curl$i.bin" | md5sum >"$work/out/md5$i" &
    done
    wait
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    times >"$work/out/cpu.txt"
    cpu=$(childCpu "$work/out/cpu.txt")
    total=$(checkWritten "$size" "$workers")
    rm -f "$work/out"/*
    awk -v b="$total" -v s="$seconds" -v c="$cpu" 'BEGIN { printf "%.1f %.3f\n", b / s / 1e6, c }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
perGiB() { awk -v c="$1" -v s="$2" -v w="$3" 'BEGIN { printf "%.2f", c / (s * w) * 1073741824 }'; }

declare -A peak summary
echo
echo "Each round: throughput in MB/s, CPU seconds per GiB, and the ratios Halvyn/curl and"
echo "Halvyn/(curl with md5sum)."
row='%-6s %-8s %-6s %9s %9s %9s %7s %7s %8s %8s %8s\n'
printf "$row" size workers round "Halvyn" "curl" "curl+md5" "/curl" "/+md5" "H CPU" "c CPU" "c+m CPU"
for size in "${sizes[@]}"; do
    fileBytes=$(bytesOf "$size")
    for workers in "${workerCounts[@]}"; do
        ratios="" hashingRatios="" halvynCpus="" curlCpus="" hashingCpus="" peaks=""
        for round in $(seq "$repeat"); do
            # Each run starts with no dirty pages left by the one before, and turning the
            # order keeps any side from always meeting another's write-back.
            # Plain assignments, so that a failed run ends the script.
            for turn in 0 1 2; do
                sync
                case $(((round + turn) % 3)) in
                0) halvyn=$(halvynRun "$size" "$workers") ;;
                1) curl=$(curlRun "$size" "$workers") ;;
                2) hashing=$(hashingCurlRun "$size" "$workers") ;;
                esac
            done
            read -r h hCpu vmhwm <<<"$halvyn"
            read -r c cCpu <<<"$curl"
            read -r m mCpu <<<"$hashing"
            ratio=$(divide "$h" "$c")
            hashingRatio=$(divide "$h" "$m")
            hCpu=$(perGiB "$hCpu" "$fileBytes" "$workers")
            cCpu=$(perGiB "$cCpu" "$fileBytes" "$workers")
            mCpu=$(perGiB "$mCpu" "$fileBytes" "$workers")
            ratios+=" $ratio" hashingRatios+=" $hashingRatio" peaks+=" $vmhwm"
            halvynCpus+=" $hCpu" curlCpus+=" $cCpu" hashingCpus+=" $mCpu"
            printf "$row" "$size" "$workers" "$round" "$h" "$c" "$m" "$ratio" "$hashingRatio" \
                "$hCpu" "$cCpu" "$mCpu"
        done
        peak[$size,$workers]=$(maximum <<<"$peaks")
        summary[$size,$workers]=$(printf '%-6s %-8s %7s %7s %8s %8s %8s %10.1f MiB' "$size" \
            "$workers" "$(median <<<"$ratios")" "$(median <<<"$hashingRatios")" \
            "$(median <<<"$halvynCpus")" "$(median <<<"$curlCpus")" "$(median <<<"$hashingCpus")" \
            "$(awk -v k="${peak[$size,$workers]}" 'BEGIN { print k / 1024 }')")
    done
done

echo
echo "Medians of the rounds (ratios of throughput, target for /+md5 >= 0.9; CPU: seconds per GiB)"
printf '%-6s %-8s %7s %7s %8s %8s %8s %14s\n' size workers "/curl" "/+md5" "H CPU" "c CPU" \
    "c+m CPU" "Halvyn VmHWM"
for size in "${sizes[@]}"; do
    for workers in "${workerCounts[@]}"; do
        echo "${summary[$size,$workers]}"
    done
done

echo
for workers in "${workerCounts[@]}"; do
    awk -v small="${peak[64M,$workers]}" -v large="${peak[1G,$workers]}" -v w="$workers" 'BEGIN {
        printf "Peak memory growth 64M -> 1G, %2d worker(s): %.1f MiB (target < 32 MiB)\n",
               w, (large - small) / 1024 }'
done
