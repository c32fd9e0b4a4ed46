#!/bin/bash
# run-fuzz.sh build SOURCE BUILD CLANG CLANGXX: configures and builds the fuzz targets with clang.
# run-fuzz.sh run TARGET WORK SECONDS SEEDS...: one bounded run of a fuzz target from the seeds; new
# inputs go to WORK/corpus, a crash leaves its input in WORK and fails the run.
set -euo pipefail
case "$1" in
build)
    source=$2 build=$3
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENDLE_FUZZ=ON \
        -DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5" > "$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; exit 1; }
    cmake --build "$build" -j "${QUENDLE_FUZZ_JOBS:-4}"
    ;;
run)
    target=$2 work=$3 seconds=$4
    shift 4
    rm -rf "$work"
    mkdir -p "$work/corpus"
    # Leaks are reported at the end of each input; a mail may take a while, never ten seconds.
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$@"
    ;;
*)
    echo "usage: run-fuzz.sh build SOURCE BUILD CLANG CLANGXX | run TARGET WORK SECONDS SEEDS..." >&2
    exit 2
    ;;
esac
