#!/usr/bin/env bash
# Users who were told the host will go down are told when that is called off, and why:
# after a restoration and after an operator's cancel. The messages go out whatever the
# rate of event messages.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 10 CancelIf 1 Action 1
conf_end
start_cards 1
start_agent
check "card connected" wait_until 10 all_connected 127.0.0.1

announced() { [ "$(grep -cxF "wall| System will be Shutdown after (10)s delay" "$NOX_FAKE_LOG")" -ge "$1" ]; }
told() { grep -qxF "wall| $1" "$NOX_FAKE_LOG"; }

# --- a restoration
card event 0 AcFail on
check "the delay is announced" wait_until 5 announced 1
card event 0 AcFail off
check "the restoration cancels the sequence" wait_log 3 "Shutdown sequence cancelled: 127.0.0.1 restored"
check "users are told the shutdown was cancelled and why" wait_until 3 told "Shutdown cancelled: 127.0.0.1 restored"
check "... after the announcement it calls off" \
  awk '/^wall\| System will be Shutdown after/ { a = NR } /^wall\| Shutdown cancelled:/ { c = NR } END { exit !(a && c > a) }' \
  "$NOX_FAKE_LOG"

# --- an operator's cancel, after a burst of event messages used up the rate
for value in 10 20 30 40 50 60; do card warn 0 Overload "$value"; card warn 0 Overload 0; done
card event 0 AcFail on
check "the delay is announced again" wait_until 5 announced 2
check "the operator cancels" "$BUILD/noxctl" cancel
uid=$(id -u)
check "users are told who cancelled it" \
  wait_until 3 told "Shutdown cancelled over the control channel by uid $uid"
sleep 11
check "no power-off" test "$(init_calls)" -eq 0
check "agent still running" alive "$AGENT_PID"

finish
