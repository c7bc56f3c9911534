#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh release
ctest --preset release "$@"
# The unit, integration and fault tests once more under ASan + UBSan, built with warnings as
# errors; BRIMLO_ASAN=0 leaves this out.
if [ "${BRIMLO_ASAN:-1}" = 1 ]; then
  scripts/build.sh asan
  ctest --preset asan -L '^(unit|integration|faults)$'
fi
