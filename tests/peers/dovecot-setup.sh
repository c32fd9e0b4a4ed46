#!/usr/bin/env bash
# dovecot-setup.sh DIR PORT_PLAIN PORT_TLS PORT_SECOND_PLAIN PORT_SECOND_TLS USER:PASSWORD...
# Lays out a Dovecot instance in DIR: config, certificates, passwd-file users with empty maildirs.
# The caller then runs `dovecot -F -c DIR/dovecot.conf` and stops it by the pid in DIR/run/master.pid.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$1 plain=$2 tls=$3 second_plain=$4 second_tls=$5
shift 5
mkdir -p "$dir"/run "$dir"/state "$dir"/home
chmod 755 "$dir"
[ -f "$dir/certs/server.pem" ] || "$here/make-certs.sh" "$dir/certs"

# As root the mail processes run as nobody; otherwise everything runs as the calling user.
if [ "$(id -u)" -eq 0 ]; then
    uid=$(id -u nobody) gid=$(id -g nobody) users_line=""
else
    uid=$(id -u) gid=$(id -g)
    me=$(id -un)
    users_line="default_login_user = $me
default_internal_user = $me"
fi

: > "$dir/passwd"
for entry in "$@"; do
    name=${entry%%:*} password=${entry#*:}
    home="$dir/home/$name"
    mkdir -p "$home/Maildir/cur" "$home/Maildir/new" "$home/Maildir/tmp"
    echo "$name:{PLAIN}$password:$uid:$gid::$home::" >> "$dir/passwd"
done
chmod 644 "$dir/passwd"
chown -R "$uid:$gid" "$dir/home"

sed -e "s|@DIR@|$dir|g" -e "s|@PORT_PLAIN@|$plain|g" -e "s|@PORT_TLS@|$tls|g" \
    -e "s|@PORT_SECOND_PLAIN@|$second_plain|g" -e "s|@PORT_SECOND_TLS@|$second_tls|g" \
    "$here/dovecot.conf.in" > "$dir/dovecot.conf.tmp"
conf=$(<"$dir/dovecot.conf.tmp")
printf '%s\n' "${conf//@USERS_LINE@/$users_line}" > "$dir/dovecot.conf.tmp"
mv "$dir/dovecot.conf.tmp" "$dir/dovecot.conf"
