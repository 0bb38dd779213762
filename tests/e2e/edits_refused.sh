#!/usr/bin/env bash
# Tree edits that the configuration file could not hold are refused over the control channel
# and change nothing: a control character in a name, a cluster inside a cluster, a cluster
# renamed to nothing or to a name already used. What was accepted survives a save and a
# reload, and the agent still protects the host with it.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"
command -v xmllint >/dev/null || { echo "FAIL - xmllint (libxml2-utils) is needed to read the file"; exit 1; }

ctl() { "$BUILD/noxctl" "$@"; }
refused() { ctl "$@" >/dev/null 2>&1; [ $? -eq 1 ]; }  # the agent answered 0
status_has() { ctl status --json 2>/dev/null | grep -qF -- "$1"; }
remotes_shown() { ctl status --json 2>/dev/null | grep -o "\"model\":" | wc -l; }

conf_begin
conf_cluster rack 127.0.0.1
conf_set ShutDelay 0 CancelIf 0 Action 1
conf_end
start_cards 1
start_agent
check "card connected" wait_until 10 all_connected 127.0.0.1

check "a control character in a name is refused" refused add-remote $'bad\001name' 2993 M Master
check "a name with a line break is refused" refused add-remote $'two\nlines' 2993 M Master
check "a name used by a cluster is refused" refused add-remote rack 2993 M Master
check "a cluster inside a cluster is refused" refused add-cluster inner --cluster rack
check "renaming a cluster to nothing is refused" refused rename-cluster rack ""
check "renaming a cluster to a remote's name is refused" refused rename-cluster rack 127.0.0.1
check "a power source other than Master, LS1, LS2 is refused" refused add-remote ups9 2993 M LS3
check "a remote with quotes, & and < is accepted" ctl add-remote 'odd "q" & <x>' 2993 M ""
check "a cluster with a non-ASCII name is accepted" ctl add-cluster 'baie-café'
check "a remote may join it" ctl add-remote 'ups-café' 2993 M LS2 --cluster 'baie-café'
check "but not take a name the cluster uses" refused add-remote 'baie-café' 2993 M LS2
check "save" ctl save
check "the saved file is well-formed XML" xmllint --noout Noxguard.conf
check "nothing refused reached the file" bash -c '! grep -qE "inner|ups9|bad.name|two" Noxguard.conf'
check "the cluster kept its name" grep -q '<Cluster name="rack"><Remote name="127.0.0.1"' Noxguard.conf

kill -HUP "$AGENT_PID"
sleep 1
check "the reload kept the file's whole tree" status_has '"name":"127.0.0.1"'
check "including the accepted odd name" status_has 'odd \"q\" & <x>'
check "and the non-ASCII ones" status_has '"name":"ups-café"'
check "and nothing else" test "$(remotes_shown)" -eq 3
check "the reload wrote no warning" log_lacks "could not be read"

card event 0 AcFail on
check "a card failure still powers the host off" wait_until 10 powered_off
check "once" wait_until 5 fake_count_is init 1
finish
