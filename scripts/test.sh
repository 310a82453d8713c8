#!/usr/bin/env bash
# Builds everything and runs every test suite (C++ units, front end, window).
# On a fresh Debian 12 machine it first installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
preset=${BRENVIK_PRESET:-default}
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
