#!/usr/bin/env bash
# Noxguard.conf that exists but cannot be read as a regular file (a dangling symbolic link,
# as before its file system is mounted; a link to a directory; a directory) is never
# replaced by defaults: at start the agent says why and does not start, on SIGHUP it keeps
# what runs and still powers off on a card's failure. A link to a regular file is followed,
# and the link itself survives the save at start.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

body() { sed -E 's/^\[[0-9/]{10} [0-9:]{8}\]: //' Noxguard.txt 2>/dev/null; }
logged_line() { body | grep -qxF -- "$1"; }
reset() { rm -rf Noxguard.conf Noxguard.conf.bad mnt real; }

for kind in dangling dir_link dir; do
  reset
  case "$kind" in
    dangling) ln -s mnt/Noxguard.conf Noxguard.conf; reason="dangling symbolic link" ;;
    dir_link) mkdir real; ln -s real Noxguard.conf; reason="symbolic link to a directory" ;;
    dir) mkdir Noxguard.conf; reason="is a directory" ;;
  esac
  "$BUILD/noxguard"
  check "$kind: the reason is logged" wait_until 5 logged_line "Error: Noxguard.conf: $reason; the agent does not start"
  check "$kind: the agent does not start" wait_until 5 no_agents
  check "$kind: never reported started" log_lacks "Noxguard start successful"
  case "$kind" in
    dangling) check "$kind: the link is left as it is" test "$(readlink Noxguard.conf)" = mnt/Noxguard.conf ;;
    dir_link) check "$kind: nothing written into the directory" test -z "$(ls real)" ;;
    dir) check "$kind: the directory is left as it is" test -d Noxguard.conf ;;
  esac
  check "$kind: no defaults kept aside" test ! -e Noxguard.conf.bad
  : > Noxguard.txt
done

# A link to a regular file is followed for reading, and saves go to its target.
reset
mkdir mnt
conf_begin
conf_remote 127.0.0.1
conf_set ShutDelay 0
conf_end
mv Noxguard.conf mnt/Noxguard.conf
ln -s mnt/Noxguard.conf Noxguard.conf
start_cards 1
start_agent
check "the linked file's remote connects" wait_until 10 all_connected 127.0.0.1
check "the link is still a link" test -L Noxguard.conf

# The mount goes away under the running agent, and a SIGHUP comes.
mv mnt mnt.away
kill -HUP "$AGENT_PID"
check "SIGHUP on a dangling link keeps what runs" \
  wait_until 5 logged_line "Error: Noxguard.conf: dangling symbolic link; the running configuration is kept"
check "the link is left as it is" test "$(readlink Noxguard.conf)" = mnt/Noxguard.conf
card event 0 AcFail on
check "a failure afterwards still powers off" wait_until 8 powered_off
finish
