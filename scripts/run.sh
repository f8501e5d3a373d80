#!/usr/bin/env bash
# Installs what is missing, builds, installs and starts quovarine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
setup
exec quovarine "$@"
