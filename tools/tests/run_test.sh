#!/usr/bin/env bash
# tools/run as a user meets it, on the programs of a given build folder: the
# whole vehicle comes up (the updater registered and booted), the commands its
# banner prints work at once (a routine start at the updater through
# routinegate, every command it marks [ns] as printed, among them sdk/'s
# example and a page through tunnelgate, a new update list and a cloud command
# that end in a new deployment, KOFF and KON), the README's sim_diag_manager
# call works, and SIGTERM leaves none of its processes.
#   run_test.sh <tools/run> <build folder> <the C++ example of sdk/>
set -uo pipefail
run_script="$1"
build="$2"
example="$3"
readme="$(dirname "$run_script")/../README.md"
out="$(mktemp -d /tmp/run-test.XXXXXX)"
# The folder the [ns] commands run in, holding the example where the banner
# says it is built: the printed relative path works only if the command keeps
# the working folder.
mkdir -p "$out/cwd/build/example"
ln -s "$example" "$out/cwd/build/example/carlink_example"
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

# shellcheck source=../lib/running.sh
source "$(dirname "$0")/../lib/running.sh"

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
# Every command under an [ns] heading, as printed, from the example's folder;
# podman's image list once the update has loaded the fixture image.
ns_commands=()
heading=0
while IFS= read -r line; do
  if [[ "$line" == "[ns]"* ]]; then
    heading=1
  elif [[ "$line" == "  "* ]]; then
    [ "$heading" = 1 ] && ns_commands+=("${line#  }")
  else
    heading=0
  fi
done <"$out/run.out"
[ "${#ns_commands[@]}" -gt 0 ] || fail "the banner shows no [ns] command"
# run_ns <command>: runs it in the example's folder, its output in ns.out.
run_ns() { (cd "$out/cwd" && eval "$1") >"$out/ns.out" 2>&1; }
podman_commands=()
for command in "${ns_commands[@]}"; do
  [[ "$command" == nsenter\ --target\ * ]] || fail "the [ns] command '$command' has no nsenter prefix"
  case "$command" in
    *" podman "*) podman_commands+=("$command") ;;
    *carlink_example*)
      run_ns "$command" || fail "the printed example command '$command' failed: $(cat "$out/ns.out")"
      grep -q "^received on app-services/example/greeting" "$out/ns.out" ||
        fail "the printed example command '$command' got no message back"
      ;;
    *" curl "*)
      run_ns "$command" || fail "the printed curl command '$command' failed: $(cat "$out/ns.out")"
      # The page alone: curl's progress meter would mix into it.
      [ "$(cat "$out/ns.out")" = "hello through tunnelgate" ] ||
        fail "the printed curl command gave more or less than the page through tunnelgate: $(cat "$out/ns.out")"
      ;;
    *) fail "no check for the [ns] command '$command'" ;;
  esac
done
[ "${#podman_commands[@]}" -gt 0 ] || fail "the banner shows no [ns] podman command"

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
image_id="$(sha256sum "$run/image/archive/config.json" | cut -c1-12)"
for command in "${podman_commands[@]}"; do
  run_ns "$command" || fail "the printed podman command '$command' failed: $(cat "$out/ns.out")"
  grep -q "$image_id" "$out/ns.out" || fail "the printed podman command '$command' does not list the fixture image"
done

# The README's call of the module's routine results, with this run's folder
# and build.
readme_call="$(grep -o '`[^`]*sim_diag_manager results [^`]*`' "$readme" | head -n1 | tr -d '`')"
[ -n "$readme_call" ] || fail "README.md shows no sim_diag_manager results call"
readme_call="${readme_call//<run dir>/$run}"
readme_call="${readme_call//build\/run\//$build/}"
eval "$readme_call" >"$out/results.out" 2>&1 || fail "the README's call '$readme_call' failed"
grep -qx "positive response: routine status FINISHED_CORRECTLY (0x24)" "$out/results.out" ||
  fail "the README's call '$readme_call' gave no routine status"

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
