#!/usr/bin/env bash
# Sets up, builds, and runs the ortavo command; with no arguments it runs the
# built-in demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DORTAVO_BUILD_TESTS=OFF -DORTAVO_BUILD_BENCH=OFF >&2
exec "$root/build/release/bin/ortavo" "$@"
