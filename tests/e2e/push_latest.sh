#!/usr/bin/env bash
# What a watching client sees of 30 answering cards: each card's latest state arrives
# within N+2 seconds of its change, N being the number of cards changed meanwhile; cards
# that answer queries without news do not crowd the changes out.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

COUNT=30
conf_begin
for i in $(seq 0 $((COUNT - 1))); do conf_remote "$(card_addr "$i")"; done
conf_set Action 0
conf_end
start_cards "$COUNT"
start_agent
check "all cards connected" wait_until 40 ctl_count_is connection Connected "$COUNT"

# Every line the watch prints, stamped with the time it was read.
"$BUILD/noxctl" watch --json 2>watch.err |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > watch.log &
WATCH_PIPE=$!
# The full status push, one remote a second; a query answered meanwhile may stand in for a
# remote's entry (the latest state of that remote).
remotes_seen() { grep -oE '"kind":"remote_(info|msg)","name":"[^"]*"' watch.log | sort -u | wc -l; }
full_push_seen() { [ "$(remotes_seen)" -ge "$COUNT" ]; }
check "the full status push arrives, one remote a second" wait_until $((COUNT + 10)) full_push_seen

# changes.log: "<time> <card address> <delay value>" for every change made.
value=200
change() {  # change CARD_INDEX
  value=$((value + 1))
  card delay "$1" "$value"
  printf '%s %s %s\n' "$EPOCHREALTIME" "$(card_addr "$1")" "$value" >> changes.log
}
: > changes.log
for _ in $(seq 10); do change $((RANDOM % COUNT)); sleep 1; done  # one change a second
for i in $(seq 0 14); do change "$i"; done                         # then half the cards at once

# latest_seen: each card's last value has reached the watch.
latest_seen() {
  awk '
    FNR == NR { last[$2] = $3; next }
    {
      if (match($0, /"name":"[^"]*"/)) name = substr($0, RSTART + 8, RLENGTH - 9); else next
      if (match($0, /"ups_shutdown_delay":[0-9]+/)) v = substr($0, RSTART + 21, RLENGTH - 21); else next
      if ((name in last) && last[name] == v) got[name] = 1
    }
    END { for (n in last) if (!(n in got)) exit 1 }
  ' changes.log watch.log
}
check "every card's latest state reaches the watch" wait_until $((COUNT + 15)) latest_seen

# For each card's last change at T, arriving at A: A - T <= N + 2, N being the cards
# changed between T - (A - T) and A (those that could be queued ahead of it).
lag_report=$(awk '
  FNR == NR { t[NR] = $1; card[NR] = $2; val[NR] = $3; n = NR; lastc[$2] = NR; next }
  {
    if (match($0, /"name":"[^"]*"/)) name = substr($0, RSTART + 8, RLENGTH - 9); else next
    if (match($0, /"ups_shutdown_delay":[0-9]+/)) v = substr($0, RSTART + 21, RLENGTH - 21); else next
    if (!(name in lastc)) next
    i = lastc[name]
    if (val[i] == v && !(name in arrived) && $1 >= t[i]) arrived[name] = $1
  }
  END {
    bad = 0; worst = 0
    for (c in lastc) {
      i = lastc[c]; T = t[i]; A = arrived[c]
      if (A == "") { print "never arrived: " c; bad++; continue }
      L = A - T; delete seen; N = 0
      for (j = 1; j <= n; j++) if (t[j] >= T - L && t[j] <= A && !(card[j] in seen)) { seen[card[j]] = 1; N++ }
      if (L > worst) worst = L
      if (L > N + 2) { printf "%s: %.1f s for N=%d\n", c, L, N; bad++ }
    }
    printf "worst lag %.1f s\n", worst
    exit bad > 0
  }
' changes.log watch.log)
status=$?
echo "$lag_report"
check "each latest state within N+2 s of its change" test "$status" -eq 0
check "the watch ran throughout" alive "$(pgrep -f 'noxctl watch' | head -1)"
kill "$WATCH_PIPE" 2>/dev/null
pkill -f 'noxctl watch' 2>/dev/null || true
finish
