#!/bin/bash
# Times one receive of a mailbox by receive_bench and by mpop against the same POP3 server.
#   compare_receive.sh BENCH --host H --port P --user U --password-file F [--tls implicit|stls|off] [--ca FILE]
# BENCH is the receive_bench binary. mpop comes from Debian's mpop package (apt-get install mpop).
set -euo pipefail
bench=$1
shift
host="" port="" user="" pwfile="" tls=off ca=""
args=("$@")
while [ $# -gt 0 ]; do
    case $1 in
    --host) host=$2 ;;
    --port) port=$2 ;;
    --user) user=$2 ;;
    --password-file) pwfile=$2 ;;
    --tls) tls=$2 ;;
    --ca) ca=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
command -v mpop >/dev/null || { echo "mpop is not installed (apt-get install mpop)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "receive_bench:"
"$bench" --data "$work/data" "${args[@]}"

mkdir -p "$work/maildir"/{new,cur,tmp}
{
    echo "defaults"
    echo "account bench"
    echo "host $host"
    echo "port $port"
    echo "user $user"
    echo "passwordeval cat $pwfile"
    echo "auth user"
    echo "keep on"
    echo "only_new on"
    echo "uidls_file $work/uidls"
    echo "delivery maildir $work/maildir"
    case $tls in
    implicit) echo "tls on"; echo "tls_starttls off" ;;
    stls) echo "tls on"; echo "tls_starttls on" ;;
    off) echo "tls off" ;;
    esac
    [ -n "$ca" ] && echo "tls_trust_file $ca"
    echo "account default : bench"
} > "$work/mpoprc"
chmod 600 "$work/mpoprc"
echo "mpop:"
start=$(date +%s.%N)
mpop -q -C "$work/mpoprc" bench
end=$(date +%s.%N)
count=$(find "$work/maildir/new" -type f | wc -l)
awk -v n="$count" -v s="$start" -v e="$end" 'BEGIN { printf "stored %d mails in %.3f s\n", n, e - s }'
