#!/usr/bin/env bash
# A large configuration (61,888 remotes, about 4.1 MB, under the 4 MiB load limit) stays
# loadable: the save at start does not make it larger than the loader accepts, a reload
# loads it whole, and the agent protects with it. (An edit that would cross the limit is
# refused; the control-command tests show that, as the channel's 1 KiB frames cannot carry
# an entry large enough to cross it from here.)
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

ctl() { "$BUILD/noxctl" "$@"; }
limit=$((4 << 20))
remotes=61888

# One real card (127.0.0.1) and 61,887 addresses nobody answers, one line for the whole list.
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<NOX><RemoteList>'
  printf '<Remote name="127.0.0.1" serv="2993" model="" powerby="Master"/>'
  awk -v n=$((remotes - 1)) 'BEGIN { for (i = 0; i < n; i++)
    printf "<Remote name=\"10.%d.%d.%d\" serv=\"2993\" model=\"\" powerby=\"Master\"/>", int(i / 65536), int(i / 256) % 256, i % 256 }'
  printf '</RemoteList><ShutDelay>0</ShutDelay><CancelIf>0</CancelIf><Action>1</Action></NOX>\n'
} > Noxguard.conf
before=$(stat -c %s Noxguard.conf)
echo "# written by hand: $before bytes"

start_cards 1
"$BUILD/noxguard"
check "the agent starts with it" wait_until 30 log_has "Noxguard start successful"
AGENT_PID=$(agent_pids)
after=$(stat -c %s Noxguard.conf)
echo "# after the start: $after bytes"
check "the file written at start stays under the load limit" test "$after" -le "$limit"

# A reload that refused the file would keep it aside, write the defaults over it and log a
# warning; the defaults have no remote, so the card failure below would power nothing off.
kill -HUP "$AGENT_PID"
sleep 3
check "a reload keeps the whole file" test "$(stat -c %s Noxguard.conf)" -ge "$before"
check "without a warning" log_lacks "could not be read"
check "and keeps nothing aside" test ! -e Noxguard.conf.bad
# The sender's first passes over 61,888 addresses take a while; the failure is sent once the
# card is connected.
check "card connected" wait_until 60 all_connected 127.0.0.1
card event 0 AcFail on
check "a card failure still powers the host off" wait_until 30 powered_off
finish
