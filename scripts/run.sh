#!/usr/bin/env bash
# Installs what is needed, builds, and launches the client with its runtime beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh release
exec build/release/bin/brimlo
