#!/usr/bin/env bash
# Builds the companion request fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) apart from the
# main build, then runs it from the seed corpus. BRIVEL_FUZZ_SECONDS sets the run time (60 s).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$root/build}/fuzz"
seconds="${BRIVEL_FUZZ_SECONDS:-60}"
mkdir -p "$build/corpus" "$build/crashes"

src="$root/src"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" \
  "$src/ext/fuzz/companion_request_fuzz.cpp" "$src/ext/companion_request.cpp" "$src/ext/payload.cpp" \
  "$src/ext/pairing_code.cpp" "$src/ext/companion_listener.cpp" "$src/lib/stale_temporaries.cpp" "$src/lib/spawn_thread.cpp" \
  "$src/lib/text_utf8.cpp" \
  -o "$build/companion_request_fuzz"

# The working corpus grows in the build folder; the seeds in the tree stay as they are.
cd "$build"
./companion_request_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -print_final_stats=1 \
  -dict="$src/ext/fuzz/request.dict" -artifact_prefix="$build/crashes/" corpus "$src/ext/fuzz/seeds"
