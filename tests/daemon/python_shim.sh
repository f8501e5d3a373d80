#!/bin/sh
# Stands in for the interpreter: whatever module is asked for, run the scripted
# daemon with the interpreter the tests were configured with.
exec "$QV_TEST_PYTHON" "$(dirname "$0")/scripted_daemon.py" "$@"
