#!/usr/bin/env bash
# Installs a 256 MiB package (a few files of random bytes, so it hardly compresses) served by
# nginx on the loopback address, through Halvyn's update pipeline (download, MD5 check,
# unpacking with 7z; halvyn_install_bench drives ZorvaVersionManager::updateApps) and through
# the plain pipeline curl -o, md5sum, 7z x on the same package and server, interleaved in the
# same run. Prints the median times of REPEAT rounds (default 3), their ratio, the CPU time per
# GiB of package on either side (7z included), Halvyn's peak resident memory (VmHWM) above its
# idle size and the median span of each phase of Halvyn's install.
#
# Usage: bench/install/run.sh <path to halvyn_install_bench>
# Targets: time ratio Halvyn/plain <= 0.7; peak memory above idle < 64 MiB.
set -euo pipefail

if [[ $# -ne 1 || ! -x $1 ]]; then
    echo "usage: $0 <path to halvyn_install_bench>" >&2
    exit 2
fi
driver=$(realpath "$1")
repeat=${REPEAT:-3}
here=$(dirname "$(realpath "$0")")
# shellcheck source=../nginx.sh
source "$here/../nginx.sh"

work=$(mktemp -d /tmp/halvyn-bench-install.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/content/data" "$work/content/media" "$work/runs"
cleanup() {
    nginxStop "$work/nginx"
    rm -rf "$work"
}
trap cleanup EXIT

echo "Creating the package in $work/www ..."
head -c 192M /dev/urandom >"$work/content/assets.pak"
head -c 48M /dev/urandom >"$work/content/data/levels.bin"
head -c 16M /dev/urandom >"$work/content/media/intro.bin"
printf '#!/bin/sh\necho bench\n' >"$work/content/Bench.exe"
chmod 755 "$work/content/Bench.exe"
(cd "$work/content" && zip -q -r "$work/www/Bench.zip" .)
rm -rf "$work/content"
chmod 644 "$work/www/Bench.zip"
md5=$(md5sum "$work/www/Bench.zip" | cut -d' ' -f1)
packageBytes=$(stat -c %s "$work/www/Bench.zip")
contentBytes=$((256 << 20))

nginxStart "$work/nginx" "$work/www"
url="$NGINX_BASE/Bench.zip"
echo "nginx $(nginx -v 2>&1 | sed 's|.*/||') on $NGINX_BASE; package $packageBytes bytes, MD5 $md5"
# Both pipelines then read the package from the page cache.
curl -sf -o /dev/null "$url"

now() { date +%s.%N; }

# Fails unless the installation in folder is complete.
checkInstalled() {
    local folder=$1 bytes
    bytes=$(find "$folder" -type f ! -name Bench.exe -printf '%s\n' | awk '{ s += $1 } END { print s }')
    if [[ $bytes -ne $contentBytes || ! -x $folder/Bench.exe || -e $folder/Bench.zip ]]; then
        echo "incomplete installation in $folder ($bytes bytes)" >&2
        exit 1
    fi
}

# Prints "<seconds> <peak above idle, KiB> <CPU seconds, 7z included> <phases>" of one install
# through Halvyn.
halvynRun() {
    local appFolder=$work/runs/halvyn start end line idle peak cpu
    mkdir -p "$appFolder"
    start=$(now)
    line=$("$driver" "$url" "$md5" "$appFolder" Bench)
    end=$(now)
    checkInstalled "$appFolder/Bench"
    rm -rf "$appFolder"
    idle=$(sed -E 's/.*idle_kib=([0-9]+).*/\1/' <<<"$line")
    peak=$(sed -E 's/.*vmhwm_kib=([0-9]+).*/\1/' <<<"$line")
    cpu=$(sed -E 's/.*cpu_seconds=([0-9.e-]+) cpu_7z_seconds=([0-9.e-]+).*/\1 \2/' <<<"$line" | awk '{ print $1 + $2 }')
    awk -v s="$start" -v e="$end" -v i="$idle" -v p="$peak" -v c="$cpu" -v ph="${line##*phases=}" \
        'BEGIN { printf "%.3f %d %.3f %s\n", e - s, p - i, c, ph }'
}

# Prints "<seconds> <CPU seconds>" of one install through curl, md5sum and 7z.
plainRun() {
    local folder=$work/runs/plain/Bench start end sum cpu
    mkdir -p "$folder"
    start=$(now)
    curl -sf -o "$folder/Bench.zip" "$url"
    sum=$(md5sum "$folder/Bench.zip" | cut -d' ' -f1)
    if [[ $sum != "$md5" ]]; then
        echo "plain pipeline: MD5 $sum" >&2
        exit 1
    fi
    7z x -y -aos "-o$folder" "$folder/Bench.zip" >/dev/null
    rm -f "$folder/Bench.zip"
    end=$(now)
    # `times` straight into a file: in a pipe it would run in a subshell that has no children.
    times >"$work/times.txt"
    cpu=$(tail -1 "$work/times.txt" | awk '{
        split($1, u, /[ms]/); split($2, y, /[ms]/); print u[1] * 60 + u[2] + y[1] * 60 + y[2] }')
    checkInstalled "$folder"
    rm -rf "$work/runs/plain"
    awk -v s="$start" -v e="$end" -v c="$cpu" 'BEGIN { printf "%.3f %.3f\n", e - s, c }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }

printf '\n%-6s %10s %10s %16s %14s %14s\n' round "Halvyn s" "plain s" "Halvyn peak+" "Halvyn CPU s" "plain CPU s"
halvynTimes="" plainTimes="" peaks="" halvynCpu="" plainCpu="" phaseLines=""
for round in $(seq "$repeat"); do
    # Alternating the order keeps either side from always meeting a warmer machine.
    if ((round % 2)); then
        read -r h p hc ph < <(halvynRun)
        read -r c cc < <(plainRun)
    else
        read -r c cc < <(plainRun)
        read -r h p hc ph < <(halvynRun)
    fi
    halvynTimes+=" $h" plainTimes+=" $c" peaks+=" $p" halvynCpu+=" $hc" plainCpu+=" $cc"
    phaseLines+="$ph"$'\n'
    printf '%-6s %10s %10s %12.1f MiB %14s %14s\n' "$round" "$h" "$c" "$(awk -v k="$p" 'BEGIN { print k / 1024 }')" "$hc" "$cc"
done

h=$(median <<<"$halvynTimes")
c=$(median <<<"$plainTimes")
hc=$(median <<<"$halvynCpu")
cc=$(median <<<"$plainCpu")
peak=$(maximum <<<"$peaks")
gib=$(awk -v b="$packageBytes" 'BEGIN { print b / 1073741824 }')
echo
awk -v h="$h" -v c="$c" 'BEGIN { printf "Median time: Halvyn %.3f s, curl + md5sum + 7z %.3f s, ratio %.2f (target <= 0.7)\n", h, c, h / c }'
awk -v h="$hc" -v c="$cc" -v g="$gib" 'BEGIN { printf "Median CPU time per GiB (7z included): Halvyn %.2f s, plain %.2f s\n", h / g, c / g }'
awk -v k="$peak" 'BEGIN { printf "Halvyn peak resident memory above idle: %.1f MiB (target < 64 MiB)\n", k / 1024 }'
echo "Median span of each phase of Halvyn's install (seconds):"
for phase in setup download handover hash unpack record; do
    value=$(grep -o "$phase:[0-9.e-]*" <<<"$phaseLines" | cut -d: -f2 | median)
    printf '  %-9s %s\n' "$phase" "$value"
done
