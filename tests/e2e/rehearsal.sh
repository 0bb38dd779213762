#!/usr/bin/env bash
# noxctl test-shutdown and cancel against the real agent: a rehearsal announces TEST, runs
# the script with NOX_TEST=1 and never powers off; cancel ends a rehearsal and a real
# sequence's delay; a real failure during a rehearsal powers off for real. The NotifyCmd
# hook hears the stages.
set -uo pipefail
SANDBOX_OPTS=()
source "$(dirname "$0")/lib.sh"
enter_sandbox "$@"
source "$E2E_DIR/cards.sh"

cat > script.sh <<'SCRIPT'
#!/bin/sh
env | grep '^NOX_' | sort > "$(dirname "$0")/script-env"
SCRIPT
cat > hook.sh <<'SCRIPT'
#!/bin/sh
echo "$1 $NOX_EVENT test=${NOX_TEST:-0} left=$NOX_SECONDS_LEFT remote=$NOX_REMOTE events=$NOX_EVENTS" >> "$(dirname "$0")/hooks.log"
SCRIPT
chmod 755 script.sh hook.sh

start_cards 1

# start_run SHUTDELAY: a fresh agent with the script and the hook, the card reporting normal.
start_run() {
  rm -f Noxguard.txt "$NOX_FAKE_LOG" script-env hooks.log
  card event 0 AcFail off
  conf_begin
  conf_remote 127.0.0.1
  conf_set ShutDelay "$1" CancelIf 0 Action 1 EnableScript 1 Script "$PWD/script.sh" MaxScriptTime 5 \
    NotifyCmd "$PWD/hook.sh \"first arg\""
  conf_end
  start_agent
  check "card connected" wait_until 10 all_connected 127.0.0.1
}
ctl() { "$BUILD/noxctl" "$@" >ctl.out 2>ctl.err; echo $? > ctl.rc; }
ctl_rc_is() { [ "$(cat ctl.rc)" = "$1" ]; }
ctl_says() { grep -qF -- "$1" ctl.out ctl.err; }
hook_has() { grep -qF -- "$1" hooks.log 2>/dev/null; }

# --- a whole rehearsal ---------------------------------------------------------------
start_run 30
ctl test-shutdown --delay 2
check "test-shutdown exits 0" ctl_rc_is 0
check "the rehearsal runs to its end" wait_log 10 "TEST: shutdown rehearsal ended: done"
check "it says it would power off" log_has "TEST: the system would be powered off now (Action Shutdown)"
check "the delay announcement says TEST" wait_until 3 grep -qF "wall| TEST: System would be Shutdown after (2)s delay" "$NOX_FAKE_LOG"
check "no real announcement" test -z "$(grep -E '^wall\| System will be' "$NOX_FAKE_LOG")"
check "the script saw NOX_TEST=1" wait_until 3 grep -qx "NOX_TEST=1" script-env
check "the script saw its event" grep -qx "NOX_EVENT=script" script-env
check "the power-off command was not run" test "$(init_calls)" -eq 0
check "every line of it says TEST" \
  test -z "$(grep -E 'rehearsal|Execute script|would be|would hibernate' Noxguard.txt | grep -v 'TEST: ')"
check "the hook heard the start, with its argument" wait_until 3 hook_has "first arg sequence-started test=1 left=2"
check "the hook heard the script stage" hook_has "first arg script test=1 left=5"
check "the hook heard the would-be action" hook_has "first arg protective-action test=1"
check "the agent still runs" alive "$AGENT_PID"

# --- cancel during a rehearsal, and with nothing to cancel -----------------------------
ctl test-shutdown --delay 30
check "a second rehearsal starts" ctl_rc_is 0
ctl status
check "status shows the rehearsal in its delay" \
  grep -qE "^Shutdown rehearsal \(nothing will be switched off\): shutdown delay, (30|29|28) s left$" ctl.out
check "... and no real sequence" grep -qx "Shutdown sequence: not running" ctl.out
ctl check
check "check warns of the rehearsal (exit 1)" ctl_rc_is 1
check "... and names it" ctl_says "shutdown rehearsal: shutdown delay"
ctl test-shutdown
check "no rehearsal on top of one" ctl_rc_is 1
check "noxctl says one is running" ctl_says "already running"
ctl cancel
check "cancel exits 0" ctl_rc_is 0
check "cancel names the rehearsal" ctl_says "rehearsal cancelled"
check "the log names who cancelled" wait_log 3 "TEST: shutdown rehearsal ended: cancelled by uid $(id -u)"
ctl cancel
check "nothing left to cancel: exit 1" ctl_rc_is 1
check "noxctl says nothing runs" ctl_says "no shutdown sequence or rehearsal is running"
ctl cancel --delay 3
check "--delay belongs to test-shutdown" ctl_rc_is 2

# --- a real sequence: no rehearsal, and cancel during its delay --------------------------
card event 0 AcFail on
check "the real sequence starts" wait_log 5 "Enter shutdown sequence"
ctl test-shutdown --delay 1
check "no rehearsal during a real sequence: exit 1" ctl_rc_is 1
check "noxctl says a real sequence runs" ctl_says "a real shutdown sequence is running"
ctl cancel
check "cancel of the real delay exits 0" ctl_rc_is 0
check "the cancel is logged with the uid" wait_log 3 "Shutdown sequence cancelled over the control channel by uid $(id -u)"
check "the hook heard the cancel" wait_until 3 hook_has "first arg cancelled test=0"
sleep 1
check "no power-off after the cancel" test "$(init_calls)" -eq 0
stop_agents

# --- a real failure during a rehearsal ---------------------------------------------------
start_run 1
ctl test-shutdown --delay 30
check "the rehearsal starts" ctl_rc_is 0
card event 0 AcFail on
check "the rehearsal gives way" wait_log 5 "TEST: shutdown rehearsal ended: a real shutdown sequence starts"
check "the real sequence powers off" wait_until 10 powered_off
check "the real script did not see NOX_TEST" test -z "$(grep NOX_TEST script-env)"
check "the real script was told the card" grep -qx "NOX_REMOTE=127.0.0.1" script-env
check "the hook heard the card's failure" wait_until 3 hook_has "first arg shutting test=0 left= remote=127.0.0.1 events=AcFail"
check "the hook heard the real action before the agent left" \
  wait_until 3 hook_has "first arg protective-action test=0 left=0 remote=127.0.0.1 events=AcFail"

finish
