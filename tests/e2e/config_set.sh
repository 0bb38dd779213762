#!/usr/bin/env bash
# Settings over the control channel that the agent cannot use: `set shutdelay -5` is refused
# and the delay stays; `set script /no/such/file` is said at once in the event log and again
# when the sequence would start it. The agent still powers off on a card's failure.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

ctl() { "$BUILD/noxctl" "$@"; }
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 1 EnableScript 1 MaxScriptTime 5
conf_end
start_cards 1
start_agent
check "at load: the script is on, but none is set" log_has "Script cannot be run: no script is set"
check "the card connects" wait_until 10 all_connected 127.0.0.1

check "set shutdelay -5 is refused" test "$(ctl set shutdelay -5; echo $?)" -eq 1
check "the delay stays 1 s" test "$(ctl get shutdelay)" = 1
check "set shutdelay 70000 is still taken, as 65536" ctl set shutdelay 70000
check "reads back as 65536" test "$(ctl get shutdelay)" = 65536
check "and back to 1" ctl set shutdelay 1

check "set script /no/such/file is taken as before" ctl set script /no/such/file
check "and said at once" wait_log 5 "Script /no/such/file cannot be run: not found"
check "a script that cannot run is said at message level" \
  bash -c '! grep -F "Script /no/such/file cannot be run" Noxguard.txt | grep -qE "(Error|Warning): "'

card event 0 AcFail on
said_twice() { [ "$(log_count 'Script /no/such/file cannot be run: not found')" -ge 2 ]; }
check "at sequence time it is said again" wait_until 5 said_twice
check "and the power-off follows" wait_until 8 powered_off
finish
