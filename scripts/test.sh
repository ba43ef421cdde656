#!/usr/bin/env bash
# The one test command: install what is missing, configure, build, run every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

cmake --preset dev
cmake --build --preset dev
ctest --preset dev --parallel "$(nproc)"

# Fuzz the decoders of outside input for a short, bounded time.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bash scripts/fuzz.sh 20
