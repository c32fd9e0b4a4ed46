#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "$ROOT/scripts/packages/build.txt" "$ROOT/scripts/packages/test.txt"
build "$ROOT/build/test" -DCMAKE_BUILD_TYPE=Debug -DQUENDLE_SANITIZE=ON -DQUENDLE_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$ROOT/build/test"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
