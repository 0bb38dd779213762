#!/usr/bin/env bash
# Exit means exit: once the host is being powered off, nothing queued in the same tick starts
# another decision, countdown, wall message or script; and a start that fails says why.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

ctl() { "$BUILD/noxctl" "$@"; }
reset_run() {
  kill "$CARDS_PID" 2>/dev/null; wait "$CARDS_PID" 2>/dev/null
  stop_agents
  rm -f Noxguard.txt "$NOX_FAKE_LOG" cards.sock ran-script
}

# 1. protect-now and a card's failure reach the main thread in the same tick: the host is
#    powered off once and the agent ends.
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 0 CancelIf 0 Action 1
conf_end
start_cards 1
start_agent
check "card connected" wait_until 10 all_connected 127.0.0.1
card event 0 AcFail on
ctl protect-now --yes
check "the host is powered off" wait_until 5 powered_off
check "the agent ends" wait_until 10 no_agents
check "init 0 only once" fake_count_is init 1
reset_run

# 2. The same with a delay and a script configured: after power-off is issued no countdown,
#    wall message or script follows.
printf '#!/bin/sh\ntouch ran-script\n' > before-off.sh
chmod 755 before-off.sh
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 3 CancelIf 0 Action 1 EnableScript 1 Script "$PWD/before-off.sh" MaxScriptTime 5
conf_end
start_cards 1
start_agent
check "card connected (delay and script)" wait_until 10 all_connected 127.0.0.1
card event 0 AcFail on
ctl protect-now --yes
check "the host is powered off" wait_until 5 powered_off
check "the agent ends" wait_until 10 no_agents
sleep 1
check "init 0 only once" fake_count_is init 1
# Should the tick fall between the two, the countdown may begin (and announce itself) before
# protect-now; it must never follow the power-off.
nothing_after_init() { awk '$2 == "init" { seen = 1; next } seen && $2 != "" { bad = 1 } END { exit bad }' "$NOX_FAKE_LOG"; }
check "no wall message or other command after power-off" nothing_after_init
check "the script never ran" test ! -e ran-script
reset_run

# 3. Without its control channel's folder the agent cannot start, and says why.
rmdir /opt/nox
"$BUILD/noxguard" -d
check "the agent does not stay" wait_until 10 no_agents
check "the error line names the socket and the reason" \
  wait_log 5 "Create control channel server failed: /opt/nox/nox.ipc: No such file or directory"
check "at error level" grep -q 'Error: Create control channel server failed' Noxguard.txt
mkdir -p /opt/nox
rm -f Noxguard.txt
start_cards 1
start_agent
check "once the folder is back it protects: card connected" wait_until 10 all_connected 127.0.0.1
card event 0 AcFail on
check "a card failure powers the host off" wait_until 15 powered_off
finish
