#!/usr/bin/env bash
# tsan.sh: builds the command, the encoder library and the tests of work
# spread over threads under ThreadSanitizer in build/tsan, and runs them: the
# batch command (up to four workers, each a control of its own) and the
# encoder library's streams on several threads. Any report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORTAVO_TSAN=ON \
  -DORTAVO_BUILD_QT=OFF -DORTAVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ortavo lame_enc lame_enc_without_vbr_header \
  ortavo_OrtavoCommandTest ortavo_BatchCommandTest ortavo_LameEncTest
# The ortavo processes that the batch tests start inherit these: a race in
# one of them ends it with status 66, which fails its test.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
cd "$build"
ctest --output-on-failure -j"$(nproc)" -R 'OrtavoCommand\.Batch|BatchCommand\.|LameEnc\.'
