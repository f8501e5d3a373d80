#!/usr/bin/env bash
# The same set-up as run.sh, then every test: the whole suite, and the C++
# tests again under the sanitizers.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup -DQV_WERROR=ON
# The completion tests check the zsh and fish scripts with those shells.
install_packages zsh fish
# The daemon's MCP tests need the reference server; in CI they never skip.
QUOVARINE_TEST_MCP_EVERYTHING="$(install_mcp_test_servers)"
export QUOVARINE_TEST_MCP_EVERYTHING

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# AddressSanitizer+UBSan over every C++ test; ThreadSanitizer over the daemon
# link and the other threaded parts. The Python suite runs once, below.
declare -A SAN_TESTS=([address]="-LE ^daemon$" [thread]="-L daemon-link|threaded")
for san in address thread; do
  echo "==> tests under the $san sanitizer"
  configure_and_build "build-$san" -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON \
    -DQV_SANITIZE="$san" -DQV_BUILD_BENCH=OFF
  # shellcheck disable=SC2086 # the label options are meant to split
  (cd "$QV_ROOT/build-$san" && ctest ${SAN_TESTS[$san]} --output-on-failure -j "$QV_JOBS")
done

# The fuzz targets built with clang (libFuzzer, ASan, UBSan), each run for a
# minute on the committed corpus, two at a time.
echo "==> fuzzing"
bash "$QV_ROOT/scripts/fuzz.sh" "${QV_FUZZ_SECONDS:-60}"

echo "==> the whole suite"
cd "$QV_ROOT/build"
ctest --output-on-failure -j "$QV_JOBS"
