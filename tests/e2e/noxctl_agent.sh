#!/usr/bin/env bash
# noxctl against the real agent and simulated cards: build the tree over the control
# channel, watch the cards connect, fail the utility and follow the countdown in a watch.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

ctl() { "$BUILD/noxctl" "$@"; }
start_cards 2
start_agent
check "socket only for the agent's user" test "$(stat -c %a /opt/nox/nox.ipc)" = 600

check "add a cluster" ctl add-cluster rack
check "add the first remote to it" ctl add-remote 127.0.0.1 2993 UPS-A "" --cluster rack
check "add the second remote to it" ctl add-remote 127.0.0.2 2993 UPS-B "" --cluster rack
check "a duplicate name is refused" test "$(ctl add-remote 127.0.0.1 2993 X ''; echo $?)" -ne 0
check "moving a cluster under itself is refused" test "$(ctl move rack rack; echo $?)" -ne 0
check "set the delay" ctl set shutdelay 4
check "-1 is refused for the delay" test "$(ctl set shutdelay -1; echo $?)" -ne 0
check "get reads it back" bash -c "\"$BUILD/noxctl\" get shutdelay | grep -qw 4"
check "save" ctl save
check "saved file names the cluster" wait_until 5 grep -q '<Cluster name="rack">' Noxguard.conf

connected() { ctl status --json | grep -o '"connection":2' | wc -l | grep -qx 2; }
check "both cards connect" wait_until 15 connected

ctl watch --json > watch.json 2>&1 &
watch=$!
sleep 1
card event all AcFail on
check "init 0 recorded" wait_until 20 bash -c "grep -q ' init 0$' \"$NOX_FAKE_LOG\""
wait_until 5 bash -c "! kill -0 $watch 2>/dev/null" || kill "$watch" 2>/dev/null
check "watch saw the sequence entered" grep -q '"kind":"shut_seq","stage":1' watch.json
check "watch saw the countdown" grep -q '"kind":"shut_seq","stage":2' watch.json
# Pushes still queued when the agent powers off may be lost, so the stage 4 text is not
# required here; the event log shows the action.
check "the action followed" log_has "System start Shutdown"
check "exit status 3 once the agent is gone" test "$(ctl status >/dev/null 2>&1; echo $?)" -eq 3
finish
