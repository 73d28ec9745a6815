#!/usr/bin/env bash
# tools/run as a user meets it, on the programs of a given build folder: the
# whole vehicle comes up (the updater registered and booted), the commands its
# banner prints work at once (a routine start at the updater through
# routinegate, a page through tunnelgate, a new update list and a cloud
# command that end in a new deployment, KOFF and KON), and SIGTERM leaves
# none of its processes.
#   run_test.sh <tools/run> <build folder>
set -uo pipefail
run_script="$1"
build="$2"
out="$(mktemp -d /tmp/run-test.XXXXXX)"
script=""
run=""

fail() {
  echo "FAILED: $*" >&2
  [ -n "$run" ] && echo "(every log of the run is kept in $run)" >&2
  for file in "$out"/* "$run/health.log" "$run/updater.log" "$run/cloud.log"; do
    [ -f "$file" ] || continue
    echo "--- $file" >&2
    tail -n 20 "$file" >&2
  done
  [ -n "$script" ] && kill -TERM "$script" 2>/dev/null
  exit 1
}

# A process that has not ended; a zombie has.
running() {
  local stat rest
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  rest="${stat##*) }"
  [ "${rest%% *}" != Z ]
}

# The process and all its descendants.
tree() {
  local all=" $1 " grew=1 pid parent
  local links
  links="$(ps -e -o pid=,ppid=)"
  while [ "$grew" = 1 ]; do
    grew=0
    while read -r pid parent; do
      if [[ "$all" == *" $parent "* && "$all" != *" $pid "* ]]; then
        all+="$pid "
        grew=1
      fi
    done <<<"$links"
  done
  echo $all
}

# Waits until the file holds the text (an extended regular expression), at
# most the given seconds.
wait_for() {
  local file="$1" pattern="$2" seconds="$3"
  for _ in $(seq $((seconds * 20))); do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    running "$script" || return 1
    sleep 0.05
  done
  return 1
}

# The banner's first line that matches, with its leading blanks removed; the
# test fails when there is none.
printed() {
  local line
  line="$(grep -m1 -E -- "$1" "$out/run.out")" || return 1
  echo "${line#"${line%%[! ]*}"}"
}
command_of() {
  command="$(printed "$1")" || fail "the banner shows no command matching '$1'"
}

"$run_script" --no-build --build-dir "$build" >"$out/run.out" 2>&1 &
script=$!

wait_for "$out/run.out" "simulated vehicle running" 240 || fail "no banner within 240 s"
run="$(sed -n 's/^.*log: \(.*\)\/health\.log.*$/\1/p' "$out/run.out" | head -n1)"
[ -d "$run" ] || fail "the banner names no run folder"

# The updater came up: registered at the health connector, booted once.
updater_stream="$(sed -n 's/^stream \([0-9]*\) message: registration vexa_vantor$/\1/p' "$run/health.log" | head -n1)"
[ -n "$updater_stream" ] || fail "the updater did not register with the health connector"
[ "$(grep -c "Application vantor-app Boot Completed" "$run/updater.log")" = 1 ] || fail "the updater did not boot once"

# The start command exactly as printed, typed at once: routinegate hands it
# to the updater.
command_of ' start 0x0334 05$'
eval "$command" >"$out/start.out" 2>&1 || fail "the printed start command failed"
grep -qx "positive response" "$out/start.out" || fail "the printed start command gave no positive response"
# The curl command through tunnelgate, as printed (inside the namespaces).
command_of ' curl --proxy '
eval "$command" >"$out/curl.out" 2>"$out/curl.err" || fail "the printed curl command failed"
grep -qx "hello through tunnelgate" "$out/curl.out" || fail "the printed curl command got no page through tunnelgate"

# A new update list and a cloud command: the fixture module's image goes from
# the registry through podman into a deployment at deployd, after the
# NotifySleep request at the health connector.
command_of '^  cp .*update-list\.json'
eval "$command" || fail "the printed update list command failed"
command_of '^  echo "command '
eval "$command" || fail "the printed cloud command failed"
wait_for "$run/updater.log" "Received Signal to update from CloudConnector" 30 ||
  fail "the cloud command did not reach the updater"
command_of '^  curl -s --unix-socket '
deployment_command="$command"
for _ in $(seq 600); do
  eval "$deployment_command" >"$out/deployment.json" 2>/dev/null
  grep -q '"fixture"' "$out/deployment.json" && break
  running "$script" || fail "tools/run ended during the update"
  sleep 0.1
done
grep -q '"fixture"' "$out/deployment.json" || fail "deployd holds no deployment of the fixture module"
grep -q "^NotifySleep request for modules" "$run/health.log" ||
  fail "the updater installed without asking the health connector's NotifySleep socket"

# KOFF, then KON: the updater answers both on its stream and reconciles again
# after resuming.
reconciles="$(grep -c "Going into State: Reconcile" "$run/updater.log")"
command_of '^  echo koff > '
eval "$command" || fail "the printed KOFF command failed"
wait_for "$run/health.log" "^stream $updater_stream message: state change answer KOFF$" 30 ||
  fail "the updater did not confirm KOFF"
command_of '^  echo kon > '
eval "$command" || fail "the printed KON command failed"
wait_for "$run/health.log" "^stream $updater_stream message: state change answer KON$" 30 ||
  fail "the updater did not confirm KON"
for _ in $(seq 600); do
  [ "$(grep -c "Going into State: Reconcile" "$run/updater.log")" -gt "$reconciles" ] && break
  sleep 0.05
done
[ "$(grep -c "Going into State: Reconcile" "$run/updater.log")" -gt "$reconciles" ] ||
  fail "the updater did not reconcile after KON"

processes="$(tree "$script")"
names="$(ps -o pid=,args= -p "$(echo $processes | tr ' ' ,)")"
for program in sim_broker sim_health_connector routinegate startkeeper tunnelgate updater sim_cloud_connector \
  sim_update_backend sim_deployd docker-registry "podman system service" sim_module sim_vehicle_data; do
  grep -qF -- "$program" <<<"$names" || fail "$program is not among the processes of tools/run:
$names"
done
kill -TERM "$script"
# tools/run kills what is left after 1.5 s; the margin is for a loaded machine.
deadline=$(($(date +%s%N) + 10000000000))
while :; do
  left=""
  for pid in $processes; do running "$pid" && left+="$pid "; done
  [ -z "$left" ] && break
  [ "$(date +%s%N)" -lt "$deadline" ] || fail "still running 10 s after SIGTERM: $left of
$names"
  sleep 0.05
done
wait "$script"
code=$?
[ "$code" = 143 ] || fail "tools/run exited with $code after SIGTERM"
rm -rf "$out" "$run"
echo "tools/run: the whole vehicle ready when its banner says so, steered as it prints, gone after SIGTERM"
