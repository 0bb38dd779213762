#!/usr/bin/env bash
# An interrupt or quit signal stops the agent as SIGTERM does: its exit steps run, the
# control socket file goes, the pid file keeps the whole pid and the log ends with the
# stop line. SIGHUP still reloads and leaves the agent running.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"

STOP_LINE='User exit Noxguard'
last_line_is() { [ "$(tail -1 Noxguard.txt | sed -E 's/^\[[^]]*\]: //')" = "$1" ]; }
start_line_count() { local n; n=$(grep -cF "Noxguard start successful" Noxguard.txt 2>/dev/null); echo "${n:-0}"; }
started_more_than() { [ "$(start_line_count)" -gt "$1" ]; }

for sig in INT QUIT TERM; do
  before=$(start_line_count)
  "$BUILD/noxguard"
  check "SIG$sig: agent up" wait_until 10 started_more_than "$before"
  pid=$(agent_pids)
  check "SIG$sig: control socket present" test -S /opt/nox/nox.ipc
  kill -s "$sig" "$pid"
  check "SIG$sig: the agent ends" wait_until 5 gone "$pid"
  check "SIG$sig: the stop line is the last line" last_line_is "$STOP_LINE"
  check "SIG$sig: the control socket file is removed" test ! -e /opt/nox/nox.ipc
  check "SIG$sig: the pid file holds the whole pid" test "$(cat /run/NOXService.pid)" = "$pid"
  check "SIG$sig: no core file" test -z "$(find . -maxdepth 1 -name 'core*')"
done

# SIGHUP is no stop.
"$BUILD/noxguard"
wait_until 10 some_agent
pid=$(agent_pids)
kill -HUP "$pid"
sleep 0.5
check "SIGHUP: the agent keeps running" alive "$pid"
stop_agents

finish
