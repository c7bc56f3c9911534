#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the client's and the runtime's own sources,
# with the compile commands of a configured build (default: build/release). Fails on any
# finding. Usage: scripts/tidy.sh [build-dir] [file...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
shift || true
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: configure that build first" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  # Only what this build compiles: the other platform's files cannot be parsed here.
  mapfile -t files < <(git ls-files 'src/*.cpp' 'native-runtime/*.cpp' |
    while read -r file; do grep -q "\"file\": \"$PWD/$file\"" "$build/compile_commands.json" && echo "$file"; done)
fi
failed=0
for file in "${files[@]}"; do
  # g++'s coroutine flag is not clang's; everything else in the commands is understood.
  if ! "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option "$file" 2>/dev/null; then
    failed=1
  fi
done
exit $failed
