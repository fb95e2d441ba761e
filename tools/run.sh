#!/usr/bin/env bash
# Installs what is missing, builds the game and runs it. Arguments go to the game.
#
# Nothing is drawn yet (there is no GPU layer), so the game runs headless by
# default. Unless you set them yourself, VORNAK5_HEADLESS=1 and
# VORNAK5_MAX_FRAMES=600 make the run end by itself after 600 frames (without a
# frame limit it runs until Ctrl-C; VORNAK5_HEADLESS=0 opens the empty window).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vornak5
export VORNAK5_HEADLESS="${VORNAK5_HEADLESS-1}"
export VORNAK5_MAX_FRAMES="${VORNAK5_MAX_FRAMES-600}"
if [ -z "${VORNAK5_MAX_FRAMES}" ]; then
  unset VORNAK5_MAX_FRAMES
fi
echo "run.sh: VORNAK5_HEADLESS=${VORNAK5_HEADLESS}, VORNAK5_MAX_FRAMES=${VORNAK5_MAX_FRAMES:-none}" >&2
exec ./build/default/pc/vornak5 "$@"
