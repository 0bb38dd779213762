#!/usr/bin/env bash
# SIGHUP after a typo in Noxguard.conf: the running settings and tree stay, the file is left
# as it is, one error line names the line and the reason, and a card's failure afterwards
# still powers the host off. A good reload says what it loaded in one line.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

hup() { kill -HUP "$AGENT_PID"; }

conf_begin
conf_remote 127.0.0.1
conf_cluster rack 127.0.0.2
conf_set ShutDelay 0 Action 1
conf_end
start_cards 2
start_agent
check "both cards connected" wait_until 10 all_connected 127.0.0.1 127.0.0.2

# A good reload, with a longer delay, sums up what it loaded.
sed -i 's#<ShutDelay>0</ShutDelay>#<ShutDelay>1</ShutDelay>#' Noxguard.conf
hup
check "a good reload writes one summary line" \
  wait_log 5 "Noxguard.conf reloaded: 2 remotes, 1 cluster, Action Shutdown, ShutDelay 1s"

# One broken tag on line 2 (the whole document is one line after the declaration).
sed -i 's#<ShutDelay>1</ShutDelay>#<ShutDelay>600</Shutdelay>#' Noxguard.conf
cp Noxguard.conf typo.conf
hup
check "the typo is named with its line and reason" \
  wait_log 5 "Error: Noxguard.conf:2: mismatched tag; the running configuration is kept"
check "the file is left as it is" cmp -s typo.conf Noxguard.conf
check "nothing is kept aside as .bad on SIGHUP" test ! -e Noxguard.conf.bad
check "no summary for the refused reload" log_count_is "Noxguard.conf reloaded" 1
# A cluster member keeps watching: a notification is still taken as its own.
before=$(handled_from 127.0.0.2)
card notify 1
check "the running tree still knows its remotes" wait_until 5 handled_at_least 127.0.0.2 $((before + 1))

# The configuration it had still protects: a low battery on the stand-alone card, 1 s delay.
card event 0 BatteryLow on
check "the failure enters the sequence" wait_log 5 "Cluster shutdown check decide to enter shutdown sequence"
check "the power-off command ran after the running 1 s delay, not the file's 600 s" wait_until 8 powered_off
check "the agent stops" wait_until 5 gone "$AGENT_PID"
finish
