#!/usr/bin/env bash
# Builds the desktop program as people run it (the release preset: no test
# settings) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target brenvik
exec ./build/release/app/brenvik "$@"
