#!/usr/bin/env bash
# The control channel against a careless or hostile peer: a message longer than one
# message may be runs nothing (it once ran its tail as a second command); peers that send
# part of a frame and go silent are closed while listening ones stay; noxctl's --timeout
# covers connecting; a flood of refused connections writes a line a minute, not a line each.
set -uo pipefail
SANDBOX_OPTS=(--real-ids)
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

PY=/usr/bin/python3
SOCK=/opt/nox/nox.ipc
ctl() { "$BUILD/noxctl" "$@"; }

# frame TEXT: the text as the channel carries it (zero-padded, AES-128-ECB, channel key).
frame() {
  local key
  key=$(printf 'Qm7vRt2LpX9dWz4K' | od -An -tx1 | tr -d ' \n')
  { printf '%s' "$1"; head -c $(( (16 - ${#1} % 16) % 16 )) /dev/zero; } |
    openssl enc -aes-128-ecb -nopad -K "$key"
}
# send_frame FILE: sends the bytes in one write; prints "closed" when the agent closes
# the connection without an answer, "answered" when something comes back.
send_frame() {
  "$PY" - "$SOCK" "$1" <<'PYEOF'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(open(sys.argv[2], "rb").read())
s.settimeout(3)
try:
    print("answered" if s.recv(4096) else "closed")
except socket.timeout:
    print("silent")
PYEOF
}

conf_begin
conf_remote "$(card_addr 0)"
conf_set Action 1 ShutDelay 0 CancelIf 0
conf_end
start_cards 1
start_agent
check "card connected" wait_until 15 ctl_count_is connection Connected 1

# --- one message is one message
long_alias="$(printf 'm%.0s' {1..1002})request:save_complete"
out=$(ctl set alias "$long_alias" 2>&1); rc=$?
check "noxctl refuses a request over 1024 bytes before sending" test "$rc" -eq 2
check "and says why" grep -q "at most 1024 bytes" <<<"$out"
for tail in save_complete face_exit; do
  frame "request:set.cfg.alias)$(printf 'm%.0s' {1..1002})request:$tail" > long.bin
  check "a $(stat -c %s long.bin)-byte frame ending in $tail: the connection is closed, unanswered" \
    test "$(send_frame long.bin)" = closed
done
sleep 2
check "no power-off was recorded" test "$(init_calls)" -eq 0
check "the agent still runs" alive "$AGENT_PID"
check "the alias did not change" test "$(ctl get alias | wc -c)" -lt 100
check "one line says why" log_count_is "sent a message longer than 1024 bytes" 2
frame "request:set.cfg.alias)$(printf 'a%.0s' {1..1002})" > fits.bin  # 1024 bytes: still one message
check "a frame of exactly 1024 bytes is still answered" test "$(send_frame fits.bin)" = answered

# --- silent peers
"$PY" - "$SOCK" > silent.out 2>&1 <<'PYEOF' &
import socket, sys, time, select
socks = []
for i in range(10):  # eight slots and the waiting line
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # A plain connect waits for room in the waiting line; the last one only tries.
    s.setblocking(i < 9)
    try:
        s.connect(sys.argv[1])
    except BlockingIOError:
        s.close()
        break
    s.setblocking(False)
    s.send(b"\x01\x02\x03\x04\x05")  # part of a block, and nothing more
    socks.append(s)
print("connected", len(socks), flush=True)
start = time.time()
closed = set()
while time.time() - start < 20 and len(closed) < len(socks):
    r, _, _ = select.select([s for s in socks if s not in closed], [], [], 0.2)
    for s in r:
        if s.recv(16) == b"":
            closed.add(s)
            print("closed after %.1f s" % (time.time() - start), flush=True)
print("done", len(closed), flush=True)
PYEOF
SILENT=$!
wait_until 5 grep -q connected silent.out
ctl watch --json > watch.json 2>&1 &  # an idle, listening peer: waits for a slot, then stays
WATCH=$!
t0=$(date +%s%N)
ctl status --timeout 1 >/dev/null 2>status.err; rc=$?
took=$(( ($(date +%s%N) - t0) / 1000000 ))
check "noxctl status gives up within its --timeout while the slots are held (${took} ms, status $rc)" \
  test "$took" -lt 3000 -a "$rc" -eq 5
check "silent peers are closed after about 5 s" wait_until 12 grep -q "^done" silent.out
check "all of them" grep -qE "^done ([8-9]|10)$" silent.out
check "not before 5 s" awk '/^closed after/ { if ($3 < 4.5) bad = 1 } END { exit bad }' silent.out
check "noxctl status answers again" ctl status
sleep 6
check "an idle, listening peer is kept" alive "$WATCH"
kill "$WATCH" 2>/dev/null; wait "$SILENT" 2>/dev/null

# --- refusals do not flood the log
if [ "${NOX_SINGLE_UID:-1}" = 1 ]; then
  echo "ok - # SKIP refusals: only one user id exists in this sandbox (run as root)"
else
  chmod 666 "$SOCK"  # as a careless admin might
  setpriv --reuid 1000 --regid 1000 --clear-groups "$PY" - "$SOCK" <<'PYEOF'
import socket, sys
for i in range(3000):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    s.settimeout(2)
    try:
        s.recv(16)
    except socket.timeout:
        pass
    s.close()
PYEOF
  chmod 600 "$SOCK"
  check "3,000 refusals: one line for the uid so far" log_count_is "refused a control connection from uid 1000" 1
  check "the log still holds the start" log_has "Noxguard start successful"
  check "root is still served" ctl status
fi
finish
