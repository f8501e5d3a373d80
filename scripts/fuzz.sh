#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, ASan, UBSan)
# into build-fuzz and runs each for a while, two at a time, on a copy of the
# committed corpus (new inputs go to build-fuzz/fuzz-runs, not the tree).
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# A failure prints the target's log and the saved input: put that input
# under tests/fuzz/corpus/<target>/ as regress-<what> once it is fixed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
shift || true
# name:max_len (bytes): Markdown long enough for deep nesting and long replies.
targets=(filters:4096 markdown:65536 keys:4096 json:4096 decode:4096 line_reader:16384)
if [ "$#" -gt 0 ]; then
  wanted=" $* "
  kept=()
  for t in "${targets[@]}"; do
    if [[ "$wanted" == *" ${t%%:*} "* ]]; then kept+=("$t"); fi
  done
  targets=("${kept[@]}")
fi

# Only fuzzing needs clang; its fuzzer runtime is a recommendation of clang's
# that set-up does not install by itself.
install_packages clang libclang-rt-14-dev

dir="$QV_ROOT/build-fuzz"
cmake -S "$QV_ROOT" -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_SANITIZE=address -DQV_BUILD_BENCH=OFF -DQV_WERROR=ON \
  >/dev/null
cmake --build "$dir" -j "$QV_JOBS" --target qv_fuzz_targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Each run's new inputs, log and any failing input, kept until the next run.
work="$dir/fuzz-runs"
rm -rf "$work"

# run NAME MAX_LEN: the target on a fresh corpus folder, then the committed one.
run() {
  local name="$1" max_len="$2" src="$QV_ROOT/tests/fuzz"
  local dict=()
  case "$name" in
    json | decode) dict=(-dict="$src/dict/json.dict") ;;
    *) [ -f "$src/dict/$name.dict" ] && dict=(-dict="$src/dict/$name.dict") ;;
  esac
  mkdir -p "$work/$name/new"
  "$dir/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=60 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/$name/" "${dict[@]}" \
    "$work/$name/new" "$src/corpus/$name" >"$work/$name/log" 2>&1
}

# Two at a time: the machine has two cores.
pids=()
names=()
failed=0
for t in "${targets[@]}"; do
  run "${t%%:*}" "${t##*:}" &
  pids+=("$!")
  names+=("${t%%:*}")
  if [ "${#pids[@]}" -eq 2 ]; then
    for i in 0 1; do wait "${pids[$i]}" || failed=1; done
    pids=()
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

for name in "${names[@]}"; do
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || true)"
  echo "fuzz_$name: ${runs:-?} executions in ${seconds}s"
  if grep -qE 'ERROR: |property failed|SUMMARY: ' "$work/$name/log" || [ -z "$runs" ]; then
    failed=1
    echo "---- fuzz_$name failed:"
    tail -n 60 "$work/$name/log"
    for f in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-*; do
      [ -e "$f" ] || continue
      echo "input: $f"
      od -c "$f" | head -20
    done
  fi
done
exit "$failed"
