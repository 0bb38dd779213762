#!/usr/bin/env bash
# Names and a script path with non-ASCII characters under the C locale, as a service runs:
# nothing is skipped or rewritten at load, noxctl shows the names, a name added over the
# control channel is saved as UTF-8 and logged, bytes that are not UTF-8 are refused, and
# the script with the accented name runs before the power-off.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"
unset LANG LANGUAGE LC_CTYPE
export LC_ALL=C

ctl() { "$BUILD/noxctl" "$@"; }
SCRIPT="$PWD/arrêt.sh"
printf '#!/bin/sh\ntouch "%s/script-ran"\n' "$PWD" > "$SCRIPT"
chmod 755 "$SCRIPT"

conf_begin
conf_cluster "rack-café" 127.0.0.1
CONF_TREE+='<Remote name="ups-café" serv="2993" model="Modèle" powerby="Master"/>'
conf_set ShutDelay 0 EnableScript 1 Script "$SCRIPT" MaxScriptTime 5
conf_end
cp Noxguard.conf written.conf
start_cards 1
start_agent
check "the card in the accented cluster connects" wait_until 10 all_connected 127.0.0.1
check "nothing was skipped at load" log_lacks "skipped"
check "no script complaint: the accented path is found" log_lacks "cannot be run"
check "the file that loaded whole is not rewritten" cmp -s written.conf Noxguard.conf
status=$(ctl status --json)
check "noxctl status shows the accented remote" grep -qF '"name":"ups-café"' <<<"$status"
check "noxctl status shows the accented cluster" grep -qF 'rack-café' <<<"$status"

check "a remote with an accented name is added" ctl add-remote "ups-ü2" 2993 "" "" --cluster "rack-café"
check "the addition is logged with its name" wait_log 5 "data: ups-ü2,2993,,"
check "bytes that are not UTF-8 are refused" test "$(ctl add-remote $'bad\xffname' 2993 '' ''; echo $?)" -eq 1
check "save" ctl save
check "the saved file holds the new name as UTF-8" wait_until 5 grep -qF '<Remote name="ups-ü2"' Noxguard.conf
check "and still the accented ones" grep -qF '<Cluster name="rack-café">' Noxguard.conf
check "and the script path" grep -qF "<Script>$SCRIPT</Script>" Noxguard.conf
check "no trace of the refused bytes" test "$(grep -c 'bad' Noxguard.conf)" -eq 0

card event 0 BatteryLow on
check "the accented script ran" wait_until 8 test -e script-ran
check "then the power-off command ran" wait_until 8 powered_off
finish
