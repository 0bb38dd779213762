#!/usr/bin/env bash
# SIGHUP while the shutdown delay runs: the sequence goes on to its power-off at the time
# it began with, however the file changed the delay, and even when the card that asks for
# it misses a query around the reload. Cards that stay as they were keep their connection
# and events (no new Connect or Warning lines); a card the file drops leaves, a new one is
# watched as at start.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

hup() { kill -HUP "$AGENT_PID"; }

conf_begin
conf_remote 127.0.0.1
conf_remote 127.0.0.2
conf_set ShutDelay 20 CancelIf 1 Action 1
conf_end
start_cards 3
start_agent
check "both cards connected" wait_until 10 all_connected 127.0.0.1 127.0.0.2

card event 0 AcFail on
check "the utility failure starts a 20 s delay" \
  wait_log 5 "Shutdown sequence started by remote 127.0.0.1 (Ac Fail); action Shutdown, delay 20s"
started=$(date +%s)
check "its warning is logged once" log_count_is "Warning message from 127.0.0.1, reason: Ac Fail" 1

# 12 s in, the file gets a longer delay, drops 127.0.0.2 and adds 127.0.0.3; the failing
# card does not answer for a few seconds around the reload, while other decisions are taken.
sleep 11
card silent 0
sed -i -e 's#<ShutDelay>20</ShutDelay>#<ShutDelay>600</ShutDelay>#' \
  -e 's#<Remote name="127.0.0.2"[^>]*/>#<Remote name="127.0.0.3" serv="2993" model="m" powerby="Master"/>#' \
  Noxguard.conf
hup
check "the summary says the sequence continues and how long it has left" \
  wait_until 5 grep -qE "Noxguard.conf reloaded: 2 remotes, 0 clusters, Action Shutdown, ShutDelay 600s; the shutdown sequence continues, [0-9]+ s left" Noxguard.txt
check "the new card is watched as at start" wait_log 5 "Connect to 127.0.0.3"
card notify 2
"$BUILD/noxctl" set accept AcFail on >/dev/null
sleep 1
card resume 0
check "the reload cancels nothing" log_lacks "Shutdown sequence cancelled"
check "no restoration is made up" log_lacks "Restore from shutdown sequence"
check "the control client shows it connected and Shutting" ctl_shows 127.0.0.1 shutdown_status Shutting
check "the dropped card has left" sh -c "! '$BUILD/noxctl' status --json | grep -q '\"name\":\"127.0.0.2\"'"
check "the power-off comes when the 20 s delay ends" wait_until 15 powered_off
elapsed=$(( $(date +%s) - started ))
check "... 20 s after the start, not restarted or lengthened (${elapsed}s)" test "$elapsed" -le 23
check "no second sequence started" log_count_is "Cluster shutdown check decide to enter shutdown sequence" 1
check "the card that stayed kept its connection" log_count_is "Connect to 127.0.0.1" 1
check "... and its events" log_count_is "Warning message from 127.0.0.1, reason: Ac Fail" 1
check "the agent stops" wait_until 5 gone "$AGENT_PID"

finish
