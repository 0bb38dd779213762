#!/usr/bin/env bash
# Ride through a utility failure, but go at once on low battery: the delay an event has of
# its own cuts a running countdown (never lengthens it), also one started without CancelIf,
# and also when it starts a sequence after an operator's cancel. The per-event delays are
# shown by show-config, set with noxctl and written only when they differ from the default.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

# --- CancelIf off: the cards are still heard during the delay --------------------------
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 60 CancelIf 0 Action 1
conf_end
start_cards 1
start_agent
check "card connected" wait_until 10 all_connected 127.0.0.1
check "a file at the defaults holds no EventDelay" sh -c "! grep -q EventDelay Noxguard.conf"
check "show-config shows none at the defaults" sh -c "! '$BUILD/noxctl' show-config | grep -q EventDelay"

card event 0 AcFail on
check "the utility failure starts the 60 s delay" \
  wait_log 5 "Shutdown sequence started by remote 127.0.0.1 (Ac Fail); action Shutdown, delay 60s"
check "the cards stay heard during the delay" log_lacks "Stop commnunication at the beginning of shutdown delay"
sleep 3
card event 0 BatteryLow on
check "low battery cuts the delay to its own 0 s" wait_log 5 "shutdown delay cut to 0 s: BatteryLow from 127.0.0.1"
check "the power-off follows at once" wait_until 3 powered_off
check "the communication stops at the end of the cut delay" log_has "Stop commnunication at the end of shutdown sequence"
check "the agent stops" wait_until 5 gone "$AGENT_PID"
kill "$CARDS_PID" 2>/dev/null; wait "$CARDS_PID" 2>/dev/null; rm -f "$CARDS_SOCK"
: > "$NOX_FAKE_LOG"
stop_agents
mv Noxguard.txt first-run.txt

# --- An event delay of its own, set with noxctl; a cancel, then low battery -------------
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 60 CancelIf 1 Action 1
conf_end
start_cards 1
start_agent
check "card connected again" wait_until 10 all_connected 127.0.0.1
check "an event delay is set over the control channel" "$BUILD/noxctl" set event_delay AcFail 40
check "noxctl reads it back" sh -c "[ \"\$('$BUILD/noxctl' get event_delay AcFail)\" = 40 ]"
check "a delay that follows ShutDelay reads so" \
  sh -c "[ \"\$('$BUILD/noxctl' get event_delay Overload)\" = ShutDelay ]"
check "a delay that is not a number of seconds is refused" sh -c "! '$BUILD/noxctl' set event_delay AcFail soon 2>/dev/null"
check "show-config shows the changed delay only" \
  sh -c "'$BUILD/noxctl' show-config | grep -o '<EventDelay[^/]*/EventDelay>' | tr -d '\n' | grep -qx '<EventDelay event=\"AcFail\">40</EventDelay>'"
check "it is saved" "$BUILD/noxctl" save
check "the file holds it" grep -qF '<EventDelay event="AcFail">40</EventDelay>' Noxguard.conf

card event 0 AcFail on
check "the utility failure's own delay cuts the 60 s" wait_log 5 "shutdown delay cut to 40 s: AcFail from 127.0.0.1"
check "users are told the delay that counts" \
  wait_until 3 grep -qxF "wall| System will be Shutdown after (40)s delay" "$NOX_FAKE_LOG"
check "the operator cancels" "$BUILD/noxctl" cancel
check "the cancel is logged" wait_log 3 "Shutdown sequence cancelled over the control channel by uid"
sleep 2
check "the cancel holds while only the utility failure lasts" \
  log_count_is "Cluster shutdown check decide to enter shutdown sequence" 1
card event 0 BatteryLow on
check "low battery starts a sequence again" \
  wait_until 5 log_count_is "Cluster shutdown check decide to enter shutdown sequence" 2
check "... with its delay cut to 0 s" wait_log 3 "shutdown delay cut to 0 s: BatteryLow from 127.0.0.1"
check "the power-off follows at once" wait_until 3 powered_off
check "no delay was announced for the second sequence" \
  sh -c "[ \$(grep -c 'wall| System will be Shutdown after' '$NOX_FAKE_LOG') -eq 1 ]"
check "the agent stops" wait_until 5 gone "$AGENT_PID"

finish
