#!/usr/bin/env bash
# Service integration: --help and --version, bad options, a detaching start that tells its
# shell whether the agent runs, the service manager's notifications (on a socket of the
# test's own, never a real manager), the watchdog pings, and the copies of the event log
# that reach syslog (on the sandbox's private /dev/log).
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"

RECORDERS=()
record() {  # record SOCKET FILE: a datagram recorder, listening when this returns
  "$BUILD/noxdgram" "$1" "$2" & RECORDERS+=($!)
  wait_until 5 test -S "$1"
}
line_of() { grep -n -m1 -x -- "$1" "$2" | cut -d: -f1; }

# --- command line -----------------------------------------------------------------------
"$BUILD/noxguard" --help >out 2>err; rc=$?
check "--help exits 0 (got $rc)" test "$rc" -eq 0
check "--help prints the usage on standard output, nothing on standard error" \
  bash -c 'grep -q "^usage: noxguard" out && grep -q -- "--foreground" out && test ! -s err'
"$BUILD/noxguard" --version >out 2>err; rc=$?
check "--version exits 0 (got $rc)" test "$rc" -eq 0
check "--version prints name and version" grep -qx "noxguard [0-9][0-9.]*" out
for args in "--bogus" "-f extra" "-x -d"; do
  # shellcheck disable=SC2086
  "$BUILD/noxguard" $args >out 2>err; rc=$?
  check "'$args': exit status 2 (got $rc), usage on standard error only" \
    bash -c '[ "$0" -eq 2 ] && grep -q "^usage: noxguard" err && test ! -s out' "$rc"
done
check "bad command lines started nothing" test -z "$(agent_pids)" -a ! -e /run/NOXService.pid

# --- detaching start: its shell learns the outcome ---------------------------------------
record /dev/log syslog.log
rmdir /opt/nox
"$BUILD/noxguard" 2>err; rc=$?
check "start without /opt/nox exits 1 (got $rc)" test "$rc" -eq 1
check "... and says why on standard error" grep -q "^noxguard: Create control channel server failed" err
check "... and leaves no agent" wait_until 5 no_agents
check "its error line reached syslog at daemon.err" \
  wait_until 5 grep -q "^<27>.* noxguard\[[0-9]*\]: Create control channel server failed" syslog.log
mkdir /opt/nox

"$BUILD/noxguard" 2>err; rc=$?
pid=$(pid_from_file)
check "a working start exits 0 (got $rc)" test "$rc" -eq 0
check "... once the pid file names the running agent" alive "$pid"
check "... and it has said so in its event log" log_has "Noxguard start successful"
check "a message-level line reached syslog at daemon.info, with the agent's pid" \
  wait_until 5 grep -q "^<30>.* noxguard\[$pid\]: Noxguard start successful$" syslog.log
check "nothing on standard error" test ! -s err

# The Syslog setting switches the copies off at the next reload. At its default it is not
# written, so the file stays as earlier versions wrote it; the operator adds the element.
check "the default leaves the element out of the file" bash -c '! grep -q "Syslog" Noxguard.conf'
sed -i 's|</NOX>|<Syslog>0</Syslog></NOX>|' Noxguard.conf
check "the file holds the setting" grep -q "<Syslog>0</Syslog>" Noxguard.conf
kill -HUP "$pid"
check "reload logged in the file" wait_until 5 log_has "Noxguard.conf reloaded"
stop_agents
check "stop logged in the file" log_has "User exit Noxguard"
check "with Syslog 0 neither line reached syslog" bash -c '! grep -q -e "reloaded" -e "User exit" syslog.log'
sed -i 's|<Syslog>0</Syslog>||' Noxguard.conf

# Trace lines of debug mode go at debug priority.
"$BUILD/noxguard" -d
check "debug trace lines reach syslog at daemon.debug" wait_until 5 grep -q "^<31>.* noxguard\[" syslog.log
stop_agents

# --- foreground, under a (listening) service manager -------------------------------------
record "$PWD/notify.sock" notify.log
NOTIFY_SOCKET="$PWD/notify.sock" "$BUILD/noxguard" --foreground 2>fg.err & fg=$!
check "READY=1 once the agent runs" wait_until 5 grep -qx READY=1 notify.log
check "... after its port and control socket are up" bash -c 'log_has() { grep -qF -- "$1" Noxguard.txt; }
  log_has "Noxguard bind udp port" && test -S /opt/nox/nox.ipc'
check "STATUS with the remotes connected and the stage" grep -qx "STATUS=0/0 remotes connected; watching" notify.log
check "foreground: no detaching (the pid file names the started process)" test "$(pid_from_file)" = "$fg"
check "foreground: log lines on standard error too" grep -q "Noxguard start successful" fg.err
kill -HUP "$fg"
check "RELOADING=1 on SIGHUP" wait_until 5 grep -qx RELOADING=1 notify.log
check "... with the monotonic time" grep -qx "MONOTONIC_USEC=[0-9]*" notify.log
check "READY=1 again after the reload" wait_until 5 test "$(grep -cx READY=1 notify.log)" -eq 2
check "... in that order" test "$(line_of RELOADING=1 notify.log)" -lt "$(grep -nx READY=1 notify.log | tail -1 | cut -d: -f1)"
check "no watchdog pings when the unit sets no WatchdogSec" bash -c '! grep -q WATCHDOG notify.log'
kill -TERM "$fg"
check "STOPPING=1 on SIGTERM" wait_until 5 grep -qx STOPPING=1 notify.log
wait "$fg"; rc=$?
check "the foreground agent exits 0 after an orderly stop (got $rc)" test "$rc" -eq 0

# WatchdogSec: pings from the main loop at half the interval (0.4 s here).
: > notify.log
NOTIFY_SOCKET="$PWD/notify.sock" WATCHDOG_USEC=400000 "$BUILD/noxguard" -f 2>/dev/null & fg=$!
wait_until 5 grep -qx READY=1 notify.log
sleep 1.5
pings=$(grep -cx WATCHDOG=1 notify.log)
check "watchdog pings go out while the agent idles ($pings in 1.5 s, about 7 expected)" test "$pings" -ge 3
kill -TERM "$fg"; wait "$fg"

# A foreground start that fails exits 1, says why on the manager's status line, and is
# never reported ready.
: > notify.log
rmdir /opt/nox
NOTIFY_SOCKET="$PWD/notify.sock" "$BUILD/noxguard" -f 2>fg.err; rc=$?
check "failed foreground start exits 1 (got $rc)" test "$rc" -eq 1
check "... says why on standard error" grep -q "Create control channel server failed" fg.err
check "... and on the status line" wait_until 5 grep -q "^STATUS=Create control channel server failed" notify.log
check "... never READY=1" bash -c '! grep -qx READY=1 notify.log'
mkdir /opt/nox

# --- who asked for the protective action ------------------------------------------------
"$BUILD/noxguard"
"$BUILD/noxctl" protect-now --yes >/dev/null
check "protect-now powers off (the sandbox's fake init)" wait_until 5 grep -q " init 0" "$NOX_FAKE_LOG"
check "the request is logged with the asking user's id" \
  wait_until 5 log_has "Protective action asked over the control channel by uid $(id -u)"
check "... before the action" test "$(grep -n "Protective action asked" Noxguard.txt | tail -1 | cut -d: -f1)" -lt \
  "$(grep -n "System start Shutdown" Noxguard.txt | tail -1 | cut -d: -f1)"

kill "${RECORDERS[@]}" 2>/dev/null
finish
