#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages "$ROOT/scripts/packages/build.txt"
build "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DQUENDLE_TESTS=OFF -DQUENDLE_BENCH=OFF
exec "$ROOT/build/release/bin/QuendleClient" "$@"
