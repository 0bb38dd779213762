#!/usr/bin/env bash
# The event log is the agent's own file. A Noxguard.txt that links to another file (here a
# stand-in for the password file, made in the work directory) is refused, reported to
# syslog, and neither appended to nor trimmed into a copy; a newline in a name cannot forge
# a line; a log left far over its size by a debug run is cut in one pass, in place.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"

fresh_dir() { cd "$NOX_WORK" && rm -rf "$1" && mkdir "$1" && cd "$1" || exit 1; }
start_line_seen() { log_has "Noxguard start successful"; }

# start_with_syslog [ARGS...]: starts the agent in a mount namespace of its own whose /dev is
# a tmpfs holding only null, zero, random, urandom and a log socket; what arrives on that
# socket is appended to ./syslog.txt. Nothing is ever created in the shared /dev.
start_with_syslog() {
  local here=$PWD
  unshare --mount --propagation private bash -s "$BUILD/noxguard" "$here" "$@" <<'INNER'
set -eu
agent=$1 here=$2; shift 2
real=$(mktemp -d)
mount --rbind /dev "$real"
mount -t tmpfs tmpfs /dev
[ "$(stat -f -c %T /dev)" = tmpfs ] || exit 1
for n in null zero random urandom; do touch "/dev/$n"; mount --bind "$real/$n" "/dev/$n"; done
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
with open(sys.argv[1], "ab", 0) as out:
    while True:
        out.write(s.recv(65536) + b"\n")
' "$here/syslog.txt" </dev/null >/dev/null 2>&1 &
for _ in $(seq 50); do [ -S /dev/log ] && break; sleep 0.1; done
cd "$here" && "$agent" "$@"
INNER
}

# A stand-in for the password file: long enough that a trim would be due at once.
make_victim() {
  { echo 'root:x:0:0:root:/root:/bin/bash'; seq -f 'user%g:x:1000:1000::/home/u:/bin/sh' 1 1100; } > "$1"
  chmod 600 "$1"
}

# --- A log that is a symbolic link is refused; the linked file is untouched.
fresh_dir linked
make_victim passwd-copy
sum=$(sha256sum < passwd-copy)
ln -s passwd-copy Noxguard.txt
printf '<?xml version="1.0"?>\n<NOX><RemoteList/><Alias>myhost</Alias></NOX>\n' > Noxguard.conf
start_with_syslog
check "the agent runs without its log" wait_until 10 test -S /opt/nox/nox.ipc
pid=$(agent_pids)
check "the refusal is reported to syslog" \
  wait_until 5 grep -qF "the event log $PWD/Noxguard.txt is refused (it is a symbolic link)" syslog.txt
check "... once" test "$(grep -c 'is refused' syslog.txt)" -eq 1
"$BUILD/noxctl" debug-on >/dev/null 2>&1
"$BUILD/noxctl" set alias "$(printf 'myhost\nevil::0:0:x:/root:/bin/sh')" >/dev/null 2>&1
sleep 1.5  # a main-timer tick writes what was logged meanwhile
kill -TERM "$pid"
check "the agent stops" wait_until 5 gone "$pid"
check "the linked file is unchanged" test "$(sha256sum < passwd-copy)" = "$sum"
check "the linked file keeps mode 600" test "$(stat -c %a passwd-copy)" = 600
check "the log name is still the link" test -L Noxguard.txt
check "no copy of the linked file beside it" test -z "$(ls -A | grep -vxE 'passwd-copy|Noxguard.txt|Noxguard.conf|syslog.txt')"

# --- A name with a line feed, logged in debug mode, stays on its own line.
fresh_dir alias
printf '<?xml version="1.0"?>\n<NOX><RemoteList/><Alias>myhost</Alias></NOX>\n' > Noxguard.conf
"$BUILD/noxguard" -d
check "the agent starts" wait_until 10 start_line_seen
"$BUILD/noxctl" set alias "$(printf 'myhost\nevil::0:0:x:/root:/bin/sh')" >/dev/null 2>&1
check "the new alias is logged" wait_until 5 log_has 'myhost\nevil::0:0:x:/root:/bin/sh'
check "no line begins with the forged entry" test "$(grep -c '^evil' Noxguard.txt)" -eq 0
check "every line is a stamped record" test "$(grep -cvE '^\[[0-9/]{10} [0-9:]{8}\]: ' Noxguard.txt)" -eq 0
stop_agents

# --- A log far over its size is cut once, in place, to its newest lines.
fresh_dir oversized
seq -f 'debug trace line %g of an earlier run, padded to look like a real trace line' 1 300000 > Noxguard.txt
inode=$(stat -c %i Noxguard.txt)
"$BUILD/noxguard"
check "the agent starts" wait_until 10 start_line_seen
n=$(wc -l < Noxguard.txt)
check "the log is back near 1000 lines ($n)" test "$n" -ge 901 -a "$n" -le 1000
check "the newest old lines are kept" test "$(head -1 Noxguard.txt | cut -d' ' -f1-4)" = "debug trace line 299101"
check "it is the same file, cut in place" test "$(stat -c %i Noxguard.txt)" = "$inode"
check "mode 0644" test "$(stat -c %a Noxguard.txt)" = 644
stop_agents
check "the stop line follows" bash -c "tail -1 Noxguard.txt | grep -q 'User exit Noxguard'"

finish
