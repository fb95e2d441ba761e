#!/usr/bin/env bash
# Installs what is missing, builds and runs the test suite: every test in the
# release build and under AddressSanitizer+UndefinedBehaviorSanitizer, then the
# tests labelled `threads` (the only ones the tsan preset builds) under
# ThreadSanitizer.
# Usage: tools/test.sh [preset...]   (default: default asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default asan tsan)
fi

jobs=$(nproc)
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy VORNAK5_HEADLESS=1
for preset in "${presets[@]}"; do
  echo "== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "== ${preset}: test"
  # Kernels with wide address-space randomisation break ThreadSanitizer's
  # memory layout; its runs go without randomisation.
  runner=()
  if [ "${preset}" = tsan ] && command -v setarch >/dev/null; then
    runner=(setarch "$(uname -m)" -R)
  fi
  "${runner[@]}" ctest --preset "${preset}" -j "${jobs}"
done
echo "== all tests passed"
