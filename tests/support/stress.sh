#!/usr/bin/env bash
# The proof that the tests hold on a busy or small machine, from one build of scripts/test's
# sanitizer stage (build/asan by default):
#   tests/support/stress.sh [BUILD_DIR]
# 1. the window tests (label gui) 5 times in a row, every CPU kept busy by a `yes` of its own;
# 2. the whole suite 3 times on 2 CPUs.
# Both run two tests more at once than there are CPUs, as scripts/test does.
# Any failure ends it with that run's output. Nothing is retried.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/asan}" && pwd)"
gui_runs=${FV_STRESS_GUI_RUNS:-5}
suite_runs=${FV_STRESS_SUITE_RUNS:-3}

source "$root/tests/support/sanitizer-env.sh"

load=()
stop_load() {
  [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  load=()
}
trap stop_load EXIT

run_ctest() {
  local what="$1" log="$2"
  shift 2
  local start=$SECONDS
  if ! (cd "$build" && "$@" ctest --output-on-failure "${ctest_args[@]}") >"$log" 2>&1; then
    echo "stress: $what FAILED after $((SECONDS - start)) s; its output: $log"
    grep -E "^[[:space:]]*[0-9]+ - |tests passed" "$log" || true
    exit 1
  fi
  echo "stress: $what passed in $((SECONDS - start)) s: $(grep -oE '[0-9]+% tests passed.*' "$log")"
}

logs=$(mktemp -d "${TMPDIR:-/tmp}/fv-stress.XXXXXX")
echo "stress: logs in $logs"

cpus=$(nproc)
for _ in $(seq "$cpus"); do
  yes >/dev/null &
  load+=($!)
done
echo "stress: $cpus CPUs kept busy; load average $(cut -d' ' -f1-3 /proc/loadavg)"
ctest_args=(-j "$((cpus + 2))" -L gui)
for run in $(seq "$gui_runs"); do
  run_ctest "window tests, run $run of $gui_runs" "$logs/gui-$run.log"
done
stop_load

# The last two CPUs, as ci-time takes them.
first=$(($(nproc --all) - 2))
ctest_args=(-j 4)
for run in $(seq "$suite_runs"); do
  run_ctest "whole suite on 2 CPUs, run $run of $suite_runs" "$logs/suite-$run.log" taskset -c "$first-$((first + 1))"
done
echo "stress: all passed"
rm -rf "$logs"
