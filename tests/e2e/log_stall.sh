#!/usr/bin/env bash
# Readers of the agent's log that stop reading hold up nothing. A syslog daemon that never
# reads its socket (a hung journald or rsyslog) and, in the foreground, a standard error
# that is a full pipe nobody reads: the agent still starts, answers on the control
# channel, pings the service manager's watchdog and powers off at once on a utility
# failure. Lines a reader could not take are dropped and counted, and once it reads again
# one line says how many; the event log file keeps every line.
#
# /dev here is the sandbox's own tmpfs: the log socket bound there reaches nothing outside.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

PY=/usr/bin/python3
RECORDERS=()
# syslog_reader FLAG FILE: binds /dev/log and reads nothing until FLAG exists, then appends
# every datagram (and a line feed) to FILE. The kernel queues only a few datagrams for a
# reader that does not read, so the next writer waits.
syslog_reader() {
  rm -f /dev/log
  "$PY" - "$1" "$2" <<'PYEOF' &
import os, socket, sys, time
flag, out = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
os.chmod("/dev/log", 0o666)
while not os.path.exists(flag):
    time.sleep(0.05)
with open(out, "ab", 0) as f:
    while True:
        f.write(s.recv(65536) + b"\n")
PYEOF
  RECORDERS+=($!)
  wait_until 5 test -S /dev/log
}
# open_full_pipe: a pipe on descriptor 7 (both ends held here), filled to the brim.
open_full_pipe() {
  rm -f errpipe && mkfifo errpipe
  exec 7<>errpipe
  "$PY" -c '
import fcntl, os
os.set_blocking(7, False)
try:
    while True: os.write(7, b"x" * 4096)
except BlockingIOError:
    pass
os.set_blocking(7, True)  # the flag belongs to the pipe, which the agent shares
'
}
stamp_ms() { date +%s%3N; }
# card_now COMMAND...: one command to the card simulator on a connection opened beforehand;
# prints when it was sent (ms since the epoch), so no process start counts in a figure.
card_now() {
  "$PY" - "$CARDS_SOCK" "$*" <<'PYEOF'
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
t = time.time()
s.sendall((sys.argv[2] + "\n").encode())
s.recv(4096)
print(int(t * 1000))
PYEOF
}
# init_ms: when the recorded power-off ran, in ms since the epoch.
init_ms() { awk '$2 == "init" { split($1, t, "."); print t[1] substr(t[2] "000", 1, 3); exit }' "$NOX_FAKE_LOG"; }
watchdog_pings() { grep -cx WATCHDOG=1 notify.log 2>/dev/null || echo 0; }

conf_begin
conf_remote 127.0.0.1
conf_set Action 1 ShutDelay 0 CancelIf 0
conf_end
start_cards 1

# --- 1. syslog stalled, standard error a full pipe ----------------------------------------
syslog_reader release-syslog syslog.txt
open_full_pipe
"$BUILD/noxdgram" "$PWD/notify.sock" notify.log & RECORDERS+=($!)
wait_until 5 test -S notify.sock
NOTIFY_SOCKET="$PWD/notify.sock" WATCHDOG_USEC=1000000 "$BUILD/noxguard" -f -d 2>&7 >/dev/null &
AGENT_PID=$!
check "the agent starts, though neither reader reads" wait_log 10 "Noxguard start successful"
check "the card connects" wait_until 10 all_connected 127.0.0.1
check "the service manager hears READY=1" wait_until 5 grep -qx READY=1 notify.log
for i in $(seq 12); do card warn 0 OverTp 5; card warn 0 OverTp 0; done
check "two dozen warning changes reach the event log file" \
  wait_until 10 log_count_is "127.0.0.1: UPS internal temperature return to normal" 12
t0=$(stamp_ms)
check "noxctl status answers meanwhile" "$BUILD/noxctl" --timeout 3 status
took=$(( $(stamp_ms) - t0 ))
check "... within a second (${took} ms)" test "$took" -lt 1000
pings=$(watchdog_pings)
sleep 2
check "the watchdog is still pinged ($pings, then $(watchdog_pings))" test "$(watchdog_pings)" -ge $((pings + 2))
t0=$(card_now event 0 AcFail on)
check "a utility failure still powers off" wait_until 10 powered_off
t1=$(init_ms)
took=$(( ${t1:-0} ? t1 - t0 : -1 ))
echo "# figure: AcFail to the recorded power-off with syslog stalled and standard error full: ${took} ms"
check "... promptly (${took} ms; the figure is printed above)" test "$took" -ge 0 -a "$took" -lt 3000
check "the agent stops, though its last lines cannot be written" wait_until 10 gone "$AGENT_PID"
check "the event log file has the stop line" log_has "User exit Noxguard"
exec 7>&-
for p in "${RECORDERS[@]}"; do kill "$p" 2>/dev/null; done
wait "${RECORDERS[@]}" 2>/dev/null; RECORDERS=()

# --- 2. the readers catch up: one line says how many lines each dropped -------------------
rm -f Noxguard.txt "$NOX_FAKE_LOG" syslog.txt release-syslog
card event 0 AcFail off
syslog_reader release-syslog syslog.txt
open_full_pipe
"$BUILD/noxguard" -f -d 2>&7 >/dev/null &
AGENT_PID=$!
check "the agent starts" wait_log 10 "Noxguard start successful"
check "the card connects" wait_until 10 all_connected 127.0.0.1
# Each notification makes a few trace lines: far more than either reader's share.
"$PY" - "$CARDS_SOCK" <<'PYEOF'
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
for i in range(400):  # paced: a card's queue keeps only its newest few
    s.sendall(b"notify 0\n")
    time.sleep(0.01)
s.shutdown(socket.SHUT_WR)
while s.recv(65536):
    pass
PYEOF
check "every notification reaches the file" wait_until 20 handled_at_least 127.0.0.1 400
touch release-syslog
cat <&7 > stderr.txt & READER=$!
sleep 1
card warn 0 EMPTp 7  # one more line once both readers read again
newest="Warning message from 127.0.0.1, reason: EMP Over Temperature"
check "syslog gets the newest line" wait_until 10 grep -qF "$newest" syslog.txt
check "... and one line saying how many it lost" \
  grep -qE "noxguard\[$AGENT_PID\]: Dropped [0-9,]+ lines for syslog: it did not take them in time" syslog.txt
check "... once" test "$(grep -c 'lines for syslog' syslog.txt)" -eq 1
check "... before the newest line" bash -c 'grep -n -e "lines for syslog" -e "$0" syslog.txt | head -1 | grep -q "lines for syslog"' "$newest"
check "standard error gets the newest line" wait_until 10 grep -qF "$newest" stderr.txt
check "... and one line saying how many it lost" \
  grep -qE "Dropped [0-9,]+ lines for standard error: it did not take them in time" stderr.txt
check "the file lost nothing" wait_until 5 log_has "$newest"
check "... and says nothing was dropped from it" log_lacks "Dropped "
kill -TERM "$AGENT_PID"
check "the agent stops" wait_until 10 gone "$AGENT_PID"
kill "$READER" 2>/dev/null
exec 7>&-
for p in "${RECORDERS[@]}"; do kill "$p" 2>/dev/null; done

finish
