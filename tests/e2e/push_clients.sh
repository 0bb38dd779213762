#!/usr/bin/env bash
# Several clients at once: two watches each get the pushes, and noxctl's questions are
# answered meanwhile.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

conf_begin
conf_remote "$(card_addr 0)"
conf_remote "$(card_addr 1)"
conf_set Action 0 ShutDelay 7
conf_end
start_cards 2
start_agent
check "both cards connected" wait_until 15 ctl_count_is connection Connected 2

"$BUILD/noxctl" watch --json > watch1.json 2>&1 &
"$BUILD/noxctl" watch > watch2.txt 2>&1 &
wait_until 5 grep -q remote_ watch1.json
check "status answers while two watches run" "$BUILD/noxctl" status
check "get answers too" bash -c "\"$BUILD/noxctl\" get shutdelay | grep -qw 7"
check "and settings" bash -c "\"$BUILD/noxctl\" settings | grep -q 'Shutdown delay: 7s'"
card delay 1 123
check "the first watch sees the change" wait_until 8 grep -q '"ups_shutdown_delay":123' watch1.json
check "so does the second" wait_until 8 grep -q 'UPS shutdown delay 123 s' watch2.txt
check "both watches still run" test "$(pgrep -fc 'noxctl watch')" -eq 2
pkill -f 'noxctl watch' 2>/dev/null || true
finish
