#!/usr/bin/env bash
# Garbage from a card's own address and port (forged through a raw socket) cannot put the
# power-off behind a backlog: a thousand datagrams of the marks and 96 random bytes are
# dropped and counted before they reach the device tree, nobody is told about them, and a
# real utility failure of the whole cluster right after still powers the host off at once.
# Warnings that come and go quickly reach the logged-in users only a few times a minute.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

conf_begin
conf_cluster rack 127.0.0.1 127.0.0.2
conf_set ShutDelay 0 CancelIf 0 Action 1
conf_end
start_cards 2
start_agent
check "both cards connected" wait_until 10 all_connected 127.0.0.1 127.0.0.2

# --- a thousand junk datagrams from the first card's address and port
"$BUILD/noxspoof" --from 127.0.0.1:$CARD_PORT --to 127.0.0.1:3034 --count 1000 >spoof.out
check "the junk is counted in one line" \
  wait_until 5 log_has "Dropped 1000 received datagrams: 0 over a card's queue limit, 0 over the total queue limit, 0 shorter than 96 bytes, 1000 out of range, 0 from unknown senders"
check "... and only once" log_count_is "Dropped " 1
check "the control channel answers meanwhile" "$BUILD/noxctl" --timeout 2 status
check "the card is still shown Connected" ctl_shows 127.0.0.1 connection Connected
check "junk changed no event of the card" ctl_shows 127.0.0.1 shutdown_status Normal
check "nobody is told about junk" test "$(wall_calls)" -eq 0

# --- quickly changing warnings: every change logged, only a few told
for i in 1 2 3; do card warn 0 OverTp 5; card warn 0 OverTp 0; done
check "every warning is logged" wait_until 10 log_count_is "Warning message from 127.0.0.1, reason: UPS Over Temperature" 3
check "every restoration is logged" wait_until 5 log_count_is "127.0.0.1: UPS internal temperature return to normal" 3
sleep 1  # the worker has sent what it was given
check "at most five messages told this minute ($(wall_calls))" test "$(wall_calls)" -le 5

# --- then the real failure of the whole cluster
"$BUILD/noxspoof" --from 127.0.0.1:$CARD_PORT --to 127.0.0.1:3034 --count 1000 >>spoof.out
card event all AcFail on
check "the power-off follows promptly" wait_until 4 powered_off
check "power-off ran exactly once" test "$(init_calls)" -eq 1
check "the agent stops" wait_until 5 gone "$AGENT_PID"

finish
