#!/usr/bin/env bash
# A configuration close to the 4 MiB load limit stays loadable: when the start must rewrite
# it (an entry was left out), the file written is compact and never larger than the loader
# accepts; a reload then loads it whole, and the agent protects with it. (An edit that would
# cross the limit is refused; the control-command tests show that, as the channel's 1 KiB
# frames cannot carry an entry large enough to cross it from here.)
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

limit=$((4 << 20))
remotes=6000
model=$(head -c 600 /dev/zero | tr '\0' m)

# One real card (127.0.0.1) first, 5,999 addresses nobody answers, and a duplicate of the
# card's entry that the load leaves out, so the start rewrites the file. Written with the
# usual two-space indentation, the rewrite would grow by about 30 KB and pass the limit.
tree() {
  printf '<Remote name="127.0.0.1" serv="2993" model="m" powerby="Master"/>'
  awk -v n=$((remotes - 1)) -v m="$model" 'BEGIN { for (i = 0; i < n; i++)
    printf "<Remote name=\"10.0.%d.%d\" serv=\"2993\" model=\"%s\" powerby=\"Master\"/>", int(i / 256), i % 256, m }'
  printf '<Remote name="127.0.0.1" serv="2993" model="duplicate" powerby="Master"/>'
}
write_conf() {  # write_conf PAD: the last remote's model is PAD bytes longer
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<NOX><RemoteList>'
    tree
    printf '<Remote name="10.1.0.1" serv="2993" model="%s" powerby="Master"/>' "$(head -c "$1" /dev/zero | tr '\0' p)"
    printf '</RemoteList><ShutDelay>0</ShutDelay><CancelIf>0</CancelIf><Action>1</Action></NOX>\n'
  } > Noxguard.conf
}
write_conf 0
write_conf $((limit - 12000 - $(stat -c %s Noxguard.conf)))
before=$(stat -c %s Noxguard.conf)
echo "# written by hand: $before bytes"

start_cards 1
"$BUILD/noxguard"
check "the agent starts with it" wait_until 30 log_has "Noxguard start successful"
AGENT_PID=$(agent_pids)
check "the start left the duplicate out and rewrote the file" test -e Noxguard.conf.bak
after=$(stat -c %s Noxguard.conf)
echo "# after the start: $after bytes"
check "the file written at start stays under the load limit" test "$after" -le "$limit"

kill -HUP "$AGENT_PID"
check "a reload loads it whole" wait_log 10 "Noxguard.conf reloaded: $((remotes + 1)) remotes"
check "and keeps nothing aside" test ! -e Noxguard.conf.bad

check "card connected" wait_until 30 all_connected 127.0.0.1
card event 0 AcFail on
check "a card failure still powers the host off" wait_until 20 powered_off
finish
