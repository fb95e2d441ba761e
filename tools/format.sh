#!/usr/bin/env bash
# Formats the project's C++ sources in place with the house style (.clang-format).
# Usage: tools/format.sh [file...]   (default: every .h/.cpp/.inc of ours)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  exec clang-format -i "$@"
fi
git ls-files -z -- '*.h' '*.cpp' | xargs -0 clang-format -i
