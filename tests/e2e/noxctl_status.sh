#!/usr/bin/env bash
# noxctl's status, check and metrics against the real agent and simulated cards: healthy,
# during a shutdown delay (with the seconds left), and with the agent gone. Also: save
# returns once the file is written, show-config prints that file, protect-now refuses
# without an action, accept takes event names.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

ctl() { "$BUILD/noxctl" "$@"; }
exit_of() { "$@" >/dev/null 2>&1; echo $?; }
json_has() { ctl status --json 2>/dev/null | grep -qF -- "$1"; }

conf_begin
conf_cluster rack 127.0.0.1
conf_remote 127.0.0.2
conf_set ShutDelay 30 CancelIf 1 Action 1
conf_end
start_cards 2
start_agent
check "cards connected" wait_until 15 all_connected 127.0.0.1 127.0.0.2
check "both shown connected" wait_until 15 bash -c '[ "$("$BUILD/noxctl" status --json | grep -o "\"connection\":2" | wc -l)" -eq 2 ]'

check "check: 0 when healthy" test "$(exit_of ctl check)" -eq 0
check "check: says OK" bash -c '"$BUILD/noxctl" check | grep -qx "NOXGUARD OK: 2 remotes connected, host verdict Normal"'
ctl status > status.txt
check "status names the configuration file" grep -qxF "Configuration: $PWD/Noxguard.conf" status.txt
check "status gives version and uptime" grep -qE '^Noxguard [0-9]+\.[0-9]+\.[0-9]+, up [0-9]+ s, working directory '"$PWD"'/$' status.txt
check "status shows the cluster's verdict" grep -qx "Cluster rack: Normal, 1 remote" status.txt
check "status says when a card was last heard" grep -qE '^  Connection: Connected, last heard [0-9]+ s ago$' status.txt
check "status: no sequence" grep -qx "Shutdown sequence: not running" status.txt
check "json: the stand-alone card" json_has '"name":"127.0.0.2","cluster":null,"connection":2,"status":1'
check "json: no sequence" json_has '"sequence":{"stage":0,"seconds":null}'
ctl metrics > metrics.txt
check "metrics: up" grep -qx "noxguard_up 1" metrics.txt
check "metrics: the clustered card connected" grep -qxF 'noxguard_remote_connected{remote="127.0.0.1",cluster="rack"} 1' metrics.txt
check "metrics: one TYPE line per family" bash -c '[ "$(grep -c "^# TYPE" metrics.txt)" -eq "$(grep "^# TYPE" metrics.txt | sort -u | wc -l)" ]'

# The stand-alone card fails: the host's verdict is Shutting and the delay counts down.
card event 1 AcFail on
check "the sequence is entered" wait_log 5 "Cluster shutdown check decide to enter shutdown sequence"
check "json: the delay with its seconds left" wait_until 5 bash -c '"$BUILD/noxctl" status --json | grep -qE "\"sequence\":\{\"stage\":2,\"seconds\":([1-9]|[12][0-9]|30)\}"'
check "json: the event by name" json_has '"active_events":["AcFail"]'
check "check: 2 while a sequence runs" test "$(exit_of ctl check)" -eq 2
check "check: says why" bash -c '"$BUILD/noxctl" check | grep -q "^NOXGUARD CRITICAL: host verdict Shutting; shutdown sequence: shutdown delay, [0-9]* s left"'
check "metrics: the stage" bash -c '"$BUILD/noxctl" metrics | grep -qx "noxguard_sequence_stage 2"'
card event 1 AcFail off
check "the restoration cancels the sequence" wait_log 5 "Restore from shutdown sequence"
check "check: 0 again" wait_until 5 bash -c '"$BUILD/noxctl" check >/dev/null'

check "set shutdelay" ctl set shutdelay 7
check "save" ctl save
check "the file holds the delay as save returns" grep -qF "<ShutDelay>7</ShutDelay>" Noxguard.conf
check "show-config prints the file a save writes" bash -c '[ "$("$BUILD/noxctl" show-config)" = "$(cat Noxguard.conf)" ]'
check "accept by name" ctl set accept wss off
check "read back by code" bash -c '[ "$("$BUILD/noxctl" get accept 4)" = 0 ]'

check "action 0" ctl set action 0
check "protect-now without an action: exit 1" test "$(exit_of ctl protect-now --yes)" -eq 1
check "protect-now says why" bash -c '"$BUILD/noxctl" protect-now --yes 2>&1 | grep -q "no protective action is configured"'
check "nothing was powered off" test "$(init_calls)" -eq 0
check "the agent was not asked" log_lacks "Execute protect action failed"
check "an unknown cluster is named before sending" bash -c '"$BUILD/noxctl" add-remote ups9 "" M "" --cluster nowhere 2>&1 | grep -q "there is no cluster nowhere"'

stop_agents
check "check: 3 with the agent gone" test "$(exit_of ctl check)" -eq 3
check "check: says UNKNOWN" bash -c '"$BUILD/noxctl" check | grep -qx "NOXGUARD UNKNOWN: the agent is not running"'
check "metrics: 3 and noxguard_up 0" bash -c '"$BUILD/noxctl" metrics 2>/dev/null | grep -qx "noxguard_up 0"; [ "${PIPESTATUS[0]}" -eq 3 ]'
finish
