#!/usr/bin/env bash
# Saves that cannot lose: a linked Noxguard.conf is written through to its target; a full or
# read-only disk makes `noxctl save` fail with an error line while the agent keeps protecting
# with what it had; files left by an interrupted save go at the next start; a burst of edits
# is saved in one go.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

ctl() { "$BUILD/noxctl" "$@"; }
refused() { ctl "$@" >/dev/null 2>&1; [ $? -eq 1 ]; }

# The file lives on its own small file system, reached through a link, as when /etc is
# managed elsewhere.
mkdir -p store
mount -t tmpfs -o size=2m tmpfs store
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 0 CancelIf 0 Action 1
conf_end
mv Noxguard.conf store/nox.conf
ln -s store/nox.conf Noxguard.conf

# Left by saves killed half way (kill -9 between mkstemp and rename), next to the link and
# next to its target; and names that only look alike, which must stay.
touch Noxguard.conf.a1B2c3 store/nox.conf.Zz9Yy8 Noxguard.conf.bak Noxguard.conf.bad \
  Noxguard.conf.abcdefg Noxguard.conf.ab-cd1 other.conf.a1B2c3
start_cards 1
start_agent
check "leftover temporary files are removed at start" \
  bash -c '[ ! -e Noxguard.conf.a1B2c3 ] && [ ! -e store/nox.conf.Zz9Yy8 ]'
check "look-alike names stay" bash -c 'for f in Noxguard.conf.bak Noxguard.conf.bad Noxguard.conf.abcdefg Noxguard.conf.ab-cd1 other.conf.a1B2c3; do [ -e "$f" ] || exit 1; done'
check "the removal is logged" log_has "Removed 2 temporary file(s) left by an interrupted save"
check "card connected" wait_until 10 all_connected 127.0.0.1

# --- written through the link
check "an edit is accepted" ctl add-remote ups-b 2993 M LS1
check "and saved within a tick or two to the link's target" wait_until 5 grep -q 'ups-b' store/nox.conf
check "Noxguard.conf is still the link" test -L Noxguard.conf
check "save answers 1 once written" ctl save

# --- 5,000 add-remote in a row are saved a few times, not once per edit
strace -f -e trace=rename,renameat,renameat2 -o renames.txt -p "$AGENT_PID" 2>/dev/null &
tracer=$!
sleep 0.5
began=$SECONDS
check "5,000 edits in a row over one connection are accepted" "$BUILD/bench_edits" 5000
check "and all of them saved" wait_until 5 grep -q 'bench5000"' store/nox.conf
sleep 1.2
kill "$tracer" 2>/dev/null; wait "$tracer" 2>/dev/null
ticks=$((SECONDS - began + 2))
saves=$(grep -c 'nox.conf' renames.txt 2>/dev/null || echo 0)
echo "# 5,000 edits: $saves file replacements in about $ticks ticks"
check "at most one save per tick (a few, not 5,000)" test "$saves" -le "$ticks" -a "$saves" -ge 1
check "the control channel still answers at once" timeout 2 "$BUILD/noxctl" get shutdelay

# --- full disk
dd if=/dev/zero of=store/fill bs=4k 2>/dev/null
check "with the disk full, save fails" refused save
check "an error line says why" wait_log 3 "Error: Save Noxguard.conf failed: No space left on device"
check "the file still holds what it had" grep -q 'bench5000"' store/nox.conf
rm -f store/fill

# --- read-only disk
mount -o remount,ro store
check "on a read-only disk, save fails" refused save
check "an error line says why" wait_log 3 "Save Noxguard.conf failed: Read-only file system"
check "the file is unchanged" grep -q 'bench5000"' store/nox.conf
check "no temporary file is left" bash -c '! ls store | grep -q "nox.conf\."'

# The running configuration still protects the host.
card event 0 AcFail on
check "a card failure still powers the host off" wait_until 10 powered_off
stop_agents
umount store
finish
