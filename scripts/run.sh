#!/usr/bin/env bash
# Builds the desktop program as people run it (the release preset: no test
# settings) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ ! -f app/CMakeLists.txt ]; then
  echo "The desktop window is not part of this build yet; run ./scripts/test.sh for the test suites." >&2
  exit 1
fi
cmake --preset release
cmake --build --preset release --target brenvik
exec ./build/release/app/brenvik "$@"
