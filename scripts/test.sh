#!/usr/bin/env bash
# The same set-up as run.sh, then every test: the whole suite, and the
# daemon-link tests again under AddressSanitizer+UBSan and ThreadSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup -DQV_WERROR=ON

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

for san in address thread; do
  echo "==> daemon-link tests under the $san sanitizer"
  configure_and_build "build-$san" -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON \
    -DQV_SANITIZE="$san" -DQV_BUILD_BENCH=OFF
  (cd "$QV_ROOT/build-$san" && ctest -L daemon-link --output-on-failure -j "$QV_JOBS")
done

echo "==> the whole suite"
cd "$QV_ROOT/build"
ctest --output-on-failure -j "$QV_JOBS"
