#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   scripts/halvyn.sh run    install what is missing, build, start Halvyn in build/appfolder
#                            (a display is not needed; its restart tool in
#                            build/appfolder/Ostrel) and say how to try it, with the web
#                            console's address
#   scripts/halvyn.sh test   install what is missing, build, run every test: the normal build,
#                            then the same suite built with AddressSanitizer and
#                            UndefinedBehaviorSanitizer (build-asan, built while the normal
#                            suite runs); both replay every fuzz corpus; the last line counts
#                            them all
#   scripts/halvyn.sh fuzz [--seconds N]
#                            install what is missing, run each fuzzer for N seconds (default
#                            180) in build-fuzz (clang); the last line counts the fuzzers
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
asan_build="$root/build-asan"
fuzz_build="$root/build-fuzz"
jobs=$(nproc)
# Seconds each fuzzer runs.
fuzz_seconds=180
fuzzers=(fuzz_dispatch fuzz_account fuzz_versionstore)
# Any sanitizer report ends the program at once. Allocation stacks are recorded the fast way
# (tests/sanitizers/lsan.supp says how Qt's own leaks are still told apart).
asan_options=halt_on_error=1:detect_leaks=1:malloc_context_size=12
ubsan_options=halt_on_error=1:print_stacktrace=1
lsan_options="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"

passed=0
failed=0

setup() {
    "$root/scripts/setup-debian.sh"
    cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j"$jobs"
}

# Tenths of a second to wait for the console token that Halvyn writes as it starts.
token_wait_tenths=50

run() {
    local appfolder="$build/appfolder" token_file halvyn tenths
    mkdir -p "$appfolder"
    cp -f "$build/app/Halvyn" "$appfolder/Halvyn"
    # Halvyn starts its restart tool from here for a self-update.
    mkdir -p "$appfolder/Ostrel"
    cp -f "$build/tools/ostrel/Ostrel.exe" "$appfolder/Ostrel/Ostrel.exe"
    token_file="$appfolder/console-token"
    # The token of an earlier run would give a stale address.
    rm -f "$token_file"
    "$appfolder/Halvyn" &
    halvyn=$!
    # A background job ignores Ctrl+C in a script, so pass it on.
    trap 'kill -TERM "$halvyn" 2>/dev/null; wait "$halvyn"; exit 130' INT TERM
    for ((tenths = 0; tenths < token_wait_tenths; tenths++)); do
        if [ -s "$token_file" ] || ! kill -0 "$halvyn" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    cat <<EOF
Halvyn listens on ws://127.0.0.1:39847; logs in $appfolder/GXHub_Logs
Try it in a second terminal, in $root:
    node build/sample/serve.js &
    build/bin/halvynctl list
    build/bin/halvynctl install HalvynSample http://127.0.0.1:8071/HalvynSample.zip \$(cat build/sample/HalvynSample.zip.md5) --version 1.0
    build/bin/halvynctl launch HalvynSample --wait
    build/bin/halvynctl uninstall HalvynSample
build/bin/halvynctl watch shows every message; build/bin/halvynctl --help lists every command.
EOF
    if [ -s "$token_file" ]; then
        echo "The console, a web page (open it in a browser on this machine):"
        echo "    file://$root/console/index.html#token=$(cat "$token_file")"
    else
        echo "The console, a web page: file://$root/console/index.html#token=TOKEN, where TOKEN"
        echo "is the content of $token_file (not written yet); build/bin/halvynctl console"
        echo "prints the whole address."
    fi
    echo "Stop Halvyn with Ctrl+C or build/bin/halvynctl quit."
    wait "$halvyn"
}

# A stage that could not even be built counts as one failed test.
stage_failed() {
    echo "== $1" >&2
    failed=$((failed + 1))
}

# Runs one build folder's whole suite and adds ctest's counts to the totals.
ctest_stage() {
    local folder=$1 log summary total failures
    log=$(mktemp)
    ctest --test-dir "$folder" --output-on-failure -j"$jobs" | tee "$log" || true
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
    rm -f "$log"
    if [ -z "$summary" ]; then
        stage_failed "no test summary from $folder"
        return
    fi
    read -r failures total <<<"$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' <<<"$summary")"
    passed=$((passed + total - failures))
    failed=$((failed + failures))
}

# The sanitizer build compiles at -Og with line tables only: four times faster than -O2 -g
# with the sanitizers, and its stack traces still name file and line.
sanitizer_build() {
    cmake -S "$root" -B "$asan_build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DHALVYN_SANITIZE=ON \
        -DHALVYN_BUILD_BENCH=OFF &&
        cmake --build "$asan_build" -j"$jobs"
}

sanitizer_tests() {
    ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" LSAN_OPTIONS="$lsan_options" \
        ctest_stage "$asan_build"
}

# Each fuzzer starts from its committed corpus (read only) and keeps what it finds in the
# build folder; an input that crashes is saved under build-fuzz/artifacts. The search runs
# without leak checks, as those cost it three quarters of its speed; then every input it kept
# runs once more with leak checks.
fuzz_stage() {
    echo "== fuzz build: $fuzz_build"
    if ! cmake -S "$root" -B "$fuzz_build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DHALVYN_SANITIZE=ON -DHALVYN_FUZZ=ON ||
        ! cmake --build "$fuzz_build" -j"$jobs" --target "${fuzzers[@]}"; then
        stage_failed "fuzz build failed"
        return
    fi
    local fuzzer program found corpus log
    for fuzzer in "${fuzzers[@]}"; do
        program="$fuzz_build/tests/fuzz/$fuzzer"
        found="$fuzz_build/corpus/$fuzzer"
        corpus="$root/tests/fuzz/corpus/$fuzzer"
        log="$fuzz_build/$fuzzer.log"
        mkdir -p "$found" "$fuzz_build/artifacts"
        echo "== $fuzzer for ${fuzz_seconds} s (log: $log)"
        if ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 UBSAN_OPTIONS="$ubsan_options" \
            "$program" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=60 \
            -detect_leaks=0 -print_final_stats=1 -dict="$root/tests/fuzz/dictionaries/$fuzzer.dict" \
            -artifact_prefix="$fuzz_build/artifacts/$fuzzer-" "$found" "$corpus" >"$log" 2>&1 &&
            ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" LSAN_OPTIONS="$lsan_options" \
                "$program" -runs=0 -timeout=60 -artifact_prefix="$fuzz_build/artifacts/$fuzzer-" \
                "$found" "$corpus" >>"$log" 2>&1; then
            grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
            passed=$((passed + 1))
        else
            tail -n 60 "$log"
            echo "$fuzzer failed; the input is in $fuzz_build/artifacts"
            failed=$((failed + 1))
        fi
    done
}

# The normal suite spends most of its time waiting on servers, processes and time-outs, so
# the sanitizer build runs beside it, at a lower priority, in the time it leaves free.
run_tests() {
    local build_log="$asan_build/build.log" builder
    mkdir -p "$asan_build"
    echo "== sanitizer build: $asan_build, beside the normal suite (log: $build_log)"
    (
        renice -n 10 "$BASHPID" >/dev/null
        sanitizer_build
    ) >"$build_log" 2>&1 &
    builder=$!
    # A background job ignores Ctrl+C in a script: stop the whole group, compilers included.
    trap 'kill 0' INT TERM
    echo "== normal build: $build"
    ctest_stage "$build"
    echo "== sanitizer build: waiting for it to end"
    if wait "$builder"; then
        echo "== sanitizer build: $asan_build"
        sanitizer_tests
    else
        tail -n 60 "$build_log"
        stage_failed "sanitizer build failed (log: $build_log)"
    fi
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

run_fuzzers() {
    fuzz_stage
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

usage() {
    echo "usage: $0 run | test | fuzz [--seconds N]" >&2
    exit 2
}

case "${1:-}" in
run) setup && run ;;
test) setup && run_tests ;;
fuzz)
    if [ $# -eq 3 ] && [ "$2" = --seconds ] && [[ "$3" =~ ^[1-9][0-9]*$ ]]; then
        fuzz_seconds=$3
    elif [ $# -ne 1 ]; then
        usage
    fi
    "$root/scripts/setup-debian.sh" && run_fuzzers
    ;;
*) usage ;;
esac
