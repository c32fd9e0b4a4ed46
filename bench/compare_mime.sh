#!/bin/bash
# Times the message reader (mime_bench) and GMime (gmime_mime) over the same folder of mail
# files in one run and prints the ratio of their times per pass over the folder.
#   compare_mime.sh DIR [BUILD]      (BUILD: the release build folder, default build/release)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(realpath "$1")
build=$(realpath "${2:-$here/../build/release}")
for tool in "$build/bin/mime_bench" "$build/bin/gmime_mime"; do
    [ -x "$tool" ] || { echo "$tool is missing (build the release tree with GMime installed)" >&2; exit 2; }
done
files=("$dir"/*)
echo "folder: ${#files[@]} files, $(du -sh "$dir" | cut -f1)"

# Both read every file from disk (page cache) and decode every leaf part, pass after pass.
ours=$("$build/bin/mime_bench" "$dir" --benchmark_min_time=2 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json |
    /usr/bin/python3 -c 'import json,sys
runs=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name")=="median"]
print(runs[0]["real_time"]/1000.0)')
# As many passes as make two seconds, five times; the median as for mime_bench.
rounds=$(/usr/bin/python3 -c "print(max(1, int(2.0 / max($ours, 1e-6))))")
times=""
for _ in 1 2 3 4 5; do
    read -r seconds _ < <("$build/bin/gmime_mime" --time "$rounds" "${files[@]}")
    times="$times $seconds"
done
gmime=$(/usr/bin/python3 -c "import statistics; print(statistics.median(float(x) for x in '$times'.split()) / $rounds)")
/usr/bin/python3 -c "print('mime_bench %.3f ms per pass, GMime %.3f ms per pass, ratio %.2fx' % ($ours*1000, $gmime*1000, $ours/$gmime))"
