#!/usr/bin/env bash
# What the agent starts gets a clean start and nothing of the agent's: the shutdown script
# and the NotifyCmd hook see only descriptors 0 to 2 (the null device, never a socket),
# umask 022, their own process group, and NOX_* values the agent set itself, in UTF-8
# whatever the locale. What they leave running in their group is killed at their limit
# and when the agent stops, so it holds neither the UDP port nor anything else of the agent.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

CLUSTER="Bâtiment-é"
# Both programs record what they were given, make a file, and leave a child behind.
cat > child.sh <<'SCRIPT'
#!/bin/bash
dir=$(dirname "$0")
name=${1:-script}-${NOX_EVENT:-none}
# What the agent gave: looked at before anything here is redirected.
std0=$(readlink /proc/$$/fd/0) std1=$(readlink /proc/$$/fd/1) std2=$(readlink /proc/$$/fd/2)
{
  echo "cluster=$NOX_CLUSTER"
  echo "test=${NOX_TEST-unset}"
  echo "pgid=$(awk '{ print $5 }' /proc/$$/stat)"
  echo "pid=$$"
  echo "umask=$(umask)"
  echo "std0=$std0"; echo "std1=$std1"; echo "std2=$std2"
  # ls's own descriptors: what the program was given, plus the directory ls reads.
  echo "fds=$(ls /proc/self/fd | sort -n | tr '\n' ' ')"
} > "$dir/$name.env"
touch "$dir/$name.made"
sleep 300 &
[ "${1:-script}" = script ] && [ -e "$dir/script-waits" ] && sleep 30
exit 0
SCRIPT
chmod 755 child.sh

conf_begin
conf_cluster "$CLUSTER" 127.0.0.1
conf_set Action 1 ShutDelay 0 CancelIf 0 EnableScript 1 Script "$PWD/child.sh" MaxScriptTime 3 \
  NotifyCmd "$PWD/child.sh hook"
conf_end
cp Noxguard.conf conf.keep
start_cards 1

leftovers() { pgrep -f "sleep 300" | wc -l; }
some_left() { [ "$(leftovers)" -ge 1 ]; }
none_left() { [ "$(leftovers)" -eq 0 ]; }
all_close_on_exec() {
  local f n flags
  for f in /proc/"$1"/fdinfo/*; do
    n=${f##*/}
    [ "$n" -le 2 ] && continue
    flags=$(awk '/^flags/ { print $2 }' "$f" 2>/dev/null) || continue
    [ -z "$flags" ] || [ $(( 8#$flags & 8#2000000 )) -ne 0 ] || return 1
  done
}
field() { sed -n "s/^$2=//p" "$1" 2>/dev/null; }
fresh_run() {  # fresh_run LOCALE [ENV...]: the agent with that locale, the card normal
  rm -f Noxguard.txt "$NOX_FAKE_LOG" ./*.env ./*.made
  cp conf.keep Noxguard.conf
  card event 0 AcFail off
  local locale=$1; shift
  env LANG="$locale" LC_ALL="$locale" "$@" "$BUILD/noxguard"
  wait_log 10 "Noxguard start successful" || { fail "agent started ($locale)"; finish; }
  AGENT_PID=$(pid_from_file)
  check "every descriptor of the agent above 2 is close-on-exec ($locale)" wait_until 3 all_close_on_exec "$AGENT_PID"
  check "card connected ($locale)" wait_until 10 all_connected 127.0.0.1
}

for locale in C C.UTF-8; do
  # NOX_TEST=1 in the agent's own environment must not make a real sequence look like a test.
  fresh_run "$locale" NOX_TEST=1
  card event 0 AcFail on
  check "the power-off follows ($locale)" wait_until 10 powered_off
  check "the agent stops ($locale)" wait_until 10 gone "$AGENT_PID"
  for f in script-script hook-shutting hook-protective-action; do
    env="$f.env"
    check "$f ran ($locale)" test -s "$env"
    check "$f: NOX_CLUSTER is the cluster's name in UTF-8 ($locale): $(field "$env" cluster)" \
      test "$(field "$env" cluster)" = "$CLUSTER"
    check "$f: NOX_TEST is not passed through from the agent ($locale)" test "$(field "$env" test)" = unset
    check "$f: descriptors 0 to 2 only ($locale): $(field "$env" fds)" test "$(field "$env" fds)" = "0 1 2 3 "
    for n in 0 1 2; do
      check "$f: descriptor $n is the null device ($locale): $(field "$env" std$n)" test "$(field "$env" std$n)" = /dev/null
    done
    check "$f: umask 022 ($locale)" test "$(field "$env" umask)" = 0022
    check "$f: a file it makes is not writable by others ($locale)" test "$(stat -c %a "$f.made")" = 644
    check "$f: leads a process group of its own ($locale)" test "$(field "$env" pgid)" = "$(field "$env" pid)"
  done
  check "what they left behind is gone once the agent stopped ($locale)" wait_until 5 none_left
done

# A script that outlives its limit is killed with what it started; what a hook left behind
# goes at the agent's stop and holds none of its sockets.
touch script-waits
fresh_run C.UTF-8
card warn 0 OverTp 5
check "the hook ran for the warning" wait_until 5 test -s hook-warning.env
check "... and left its child running" wait_until 3 some_left
check "which holds no socket of the agent" \
  bash -c 'for p in $(pgrep -f "sleep 300"); do ls -l /proc/$p/fd | grep -q socket && exit 1; done; exit 0'
card event 0 AcFail on
check "the script starts" wait_until 5 test -s script-script.env
check "the power-off follows the script's limit" wait_until 10 powered_off
check "the script was killed at its limit" log_has "still running at its limit of 3s"
check "the agent stops" wait_until 10 gone "$AGENT_PID"
check "nothing the script or the hooks started is left" wait_until 5 none_left
check "nothing holds the script open" test -z "$(pgrep -f "$PWD/child.sh")"
rm -f script-waits
fresh_run C.UTF-8
check "the next start binds the configured port again" log_has "Noxguard bind udp port 3034"
stop_agents

finish
