#!/bin/bash
# Fills a mailbox of the project's own Dovecot with N generated mails, then times one receive
# of it by receive_bench and by mpop (Debian's mpop package) in one run and prints the ratio; then
# a second receive by each into what the first left (nothing new to fetch) and that ratio.
#   compare_receive.sh RECEIVE_BENCH [N]      (N defaults to 5000)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$here/../tests/peers
bench=$(realpath "$1")
count=${2:-5000}
for tool in mpop dovecot; do
    command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d)
chmod 755 "$work"
dovecot_pid=""
cleanup() {
    [ -n "$dovecot_pid" ] && kill "$dovecot_pid" 2>/dev/null && wait "$dovecot_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Free loopback ports, chosen now: the machine is shared.
read -r plain tls second_plain second_tls < <(/usr/bin/python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
PY
)
password=bench-secret
bash "$peers/dovecot-setup.sh" "$work/dovecot" "$plain" "$tls" "$second_plain" "$second_tls" "bench:$password"
maildir=$work/dovecot/home/bench/Maildir
/usr/bin/python3 "$here/make_mails.py" "$maildir" "$count"
[ "$(id -u)" -eq 0 ] && chown -R nobody: "$maildir"
echo "$password" > "$work/password"
echo "mailbox: $count mails, $(du -sh "$maildir" | cut -f1)"

dovecot -F -c "$work/dovecot/dovecot.conf" > "$work/dovecot.out" 2>&1 &
dovecot_pid=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$plain") 2>/dev/null && break
    sleep 0.1
done

# Before a first receive mpop gets a fresh uidls file and maildir, so it fetches everything; the
# clean-up of the previous ones is not part of its time.
reset_mpop() {
    rm -rf "$work/maildir" "$work/uidls"
    mkdir -p "$work/maildir"/{new,cur,tmp}
}
cat > "$work/mpoprc" <<RC
defaults
account bench
host 127.0.0.1
port $plain
user bench
passwordeval cat $work/password
auth user
tls off
keep on
only_new on
uidls_file $work/uidls
delivery maildir $work/maildir
account default : bench
RC
chmod 600 "$work/mpoprc"

# Prints the seconds one mpop receive takes.
time_mpop() {
    local start end
    start=$(date +%s.%N)
    mpop -q -C "$work/mpoprc" bench
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
run_bench() {
    "$bench" --data "$work/data" --host 127.0.0.1 --port "$plain" --user bench \
        --password-file "$work/password" --tls off
}
seconds_of() { sed -n 's/.* in \([0-9.]*\) s.*/\1/p' <<<"$1" | head -1; }
ratio() { awk -v b="$2" -v m="$3" -v what="$1" 'BEGIN { printf "ratio %s receive_bench / mpop: %.2f\n", what, b / m }'; }

# A first untimed pass, so neither side pays for Dovecot building its index.
reset_mpop
mpop -q -C "$work/mpoprc" bench

echo "receive_bench:"
bench_out=$(run_bench)
echo "$bench_out"

echo "mpop:"
reset_mpop
mpop_seconds=$(time_mpop)
stored=$(find "$work/maildir/new" -type f | wc -l)
echo "stored $stored mails in $mpop_seconds s"

# The second receive: both know every mail already and fetch nothing.
echo "second receive_bench:"
second_bench_out=$(run_bench)
echo "$second_bench_out"
echo "second mpop:"
second_mpop_seconds=$(time_mpop)
echo "stored $(( $(find "$work/maildir/new" -type f | wc -l) - stored )) mails in $second_mpop_seconds s"

ratio first "$(seconds_of "$bench_out")" "$mpop_seconds"
ratio second "$(seconds_of "$second_bench_out")" "$second_mpop_seconds"
