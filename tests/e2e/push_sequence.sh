#!/usr/bin/env bash
# A watch during a shutdown sequence: status changes of the cards still reach it between
# the countdown's texts, and the script stage reaches it before the power-off.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

cat > prepare.sh <<'SCRIPT'
#!/bin/sh
sleep 30
SCRIPT
chmod 755 prepare.sh

COUNT=5
conf_begin
for i in $(seq 0 $((COUNT - 1))); do conf_remote "$(card_addr "$i")"; done
conf_set Action 1 ShutDelay 10 CancelIf 1 EnableScript 1 Script "$PWD/prepare.sh" MaxScriptTime 4
conf_end
start_cards "$COUNT"
start_agent
check "all cards connected" wait_until 20 ctl_count_is connection Connected "$COUNT"

"$BUILD/noxctl" watch --json 2>watch.err |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > watch.log &
remotes_seen() { grep -oE '"kind":"remote_(info|msg)","name":"[^"]*"' watch.log | sort -u | wc -l; }
full_push_seen() { [ "$(remotes_seen)" -ge "$COUNT" ]; }
check "the full status push arrives" wait_until 20 full_push_seen

card event 0 AcFail on
in_delay() { grep -q '"kind":"shut_seq","stage":2' watch.log; }
check "the countdown reaches the watch" wait_until 5 in_delay
# Each other card gets a warning during the delay; the host stays on the way down.
for i in $(seq 1 $((COUNT - 1))); do card event "$i" Overload on; sleep 0.5; done

check "the power-off is recorded" wait_until 25 powered_off
sleep 1
init_at=$(awk '$2 == "init" { print $1; exit }' "$NOX_FAKE_LOG")
entered_at=$(awk '/"kind":"shut_seq","stage":1/ { print $1; exit }' watch.log)
# seen_warning ADDR: a push for that card with its overload digit (code 2) in warning,
# between the sequence's entry and the power-off.
seen_warning() {
  awk -v n="$1" -v from="$entered_at" -v to="$init_at" '
    $1 >= from && $1 <= to && index($0, "\"name\":\"" n "\"") && match($0, /"events":"[0-9]+"/) {
      if (substr($0, RSTART + 12, 1) == "2") found = 1
    }
    END { exit !found }' watch.log
}
for i in $(seq 1 $((COUNT - 1))); do
  check "the warning of card $i reached the watch during the sequence" seen_warning "$(card_addr "$i")"
done
check "the countdown went on meanwhile" \
  test "$(grep -c '"kind":"shut_seq","stage":2' watch.log)" -ge 3
script_at=$(awk '/"kind":"shut_seq","stage":3/ { print $1; exit }' watch.log)
check "the script stage reached the watch" test -n "$script_at"
check "before the power-off" awk -v a="$script_at" -v b="$init_at" 'BEGIN { exit !(a != "" && b != "" && a < b) }'
pkill -f 'noxctl watch' 2>/dev/null || true
finish
