#!/usr/bin/env bash
# A card that falls silent while its UPS runs on battery (the switch in front of it is often
# the first thing to lose power) keeps its last word: the running shutdown delay goes on to
# the power-off, however many decisions are taken meanwhile, and the log says once that its
# last report still counts. The card shows as not connected. (About a minute: the silence
# is noticed after 4 unanswered queries.)
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

conf_begin
conf_remote 127.0.0.1
conf_remote 127.0.0.2
conf_set ShutDelay 60 CancelIf 1 Action 1
conf_end
start_cards 2
start_agent
check "both cards connected" wait_until 10 all_connected 127.0.0.1 127.0.0.2

card event 0 AcFail on
check "the utility failure starts the sequence" \
  wait_log 5 "Shutdown sequence started by remote 127.0.0.1 (Ac Fail); action Shutdown, delay 60s"
started=$(date +%s)
card silent 0
check "the silent card is noticed" wait_log 45 "Can't connect to 127.0.0.1"
check "the log says once that its last report still counts" \
  wait_until 3 log_count_is "127.0.0.1 lost while Shutting; its last report still counts" 1
check "the control client shows it not connected" ctl_shows 127.0.0.1 connection "Not Connected"

# Decisions keep being taken: the other card reports, an event is accepted again.
card notify 1
"$BUILD/noxctl" set accept AcFail on >/dev/null
sleep 2
check "nothing cancels the sequence" log_lacks "Shutdown sequence cancelled"
check "no restoration is made up" log_lacks "Restore from shutdown sequence"
check "the sequence is still counting down" \
  sh -c "'$BUILD/noxctl' status --json | grep -q '\"stage\":2'"
check "the power-off comes at the end of the delay" wait_until 40 powered_off
elapsed=$(( $(date +%s) - started ))
check "... after the 60 s delay, not before (${elapsed}s)" test "$elapsed" -ge 58
check "the lost line was written once" log_count_is "lost while Shutting" 1
check "the agent stops" wait_until 5 gone "$AGENT_PID"

finish
