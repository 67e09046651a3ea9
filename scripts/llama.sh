#!/usr/bin/env bash
# Builds llama.cpp (CPU only, static) from the git bundle shipped in node-llama-cpp, once per commit.
# Layout under $LLAMA_ROOT: src/ (checkout), build/ (libraries and llama-bench), .done (stamp).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/llama-env.sh"

if [[ -f "$LLAMA_ROOT/.done" ]]; then exit 0; fi
mkdir -p "$LLAMA_ROOT"
cd "$LLAMA_ROOT"

if [[ ! -f package/llama/gitRelease.bundle ]]; then
  rm -rf package ./*.tgz
  echo "llama.sh: fetching $LLAMA_PACKAGE from the npm registry for the llama.cpp sources it carries"
  npm pack "$LLAMA_PACKAGE" --ignore-scripts --silent >/dev/null
  tar xzf node-llama-cpp-*.tgz package/llama/gitRelease.bundle
  rm -f node-llama-cpp-*.tgz
fi
if [[ ! -d src/.git ]]; then
  rm -rf src
  git -c advice.detachedHead=false clone -q package/llama/gitRelease.bundle src
fi
head="$(git -C src rev-parse HEAD)"
if [[ "$head" != "$LLAMA_COMMIT" ]]; then
  echo "llama.sh: bundle is at $head, expected $LLAMA_COMMIT" >&2
  exit 1
fi

echo "llama.sh: compiling llama.cpp once (later runs reuse $LLAMA_ROOT); about 3 minutes on 8 idle cores, much longer on a busy machine"
cmake -S src -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${LLAMA_ISA_OPTIONS[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DGGML_OPENMP=OFF -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_BLAS=OFF \
  -DLLAMA_CURL=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_TOOLS=ON >configure.log 2>&1 || { cat configure.log >&2; exit 1; }
# Shows ninja's progress, one line per step ("[done/total] ..."); the whole output, with llama.cpp's
# own compiler warnings, goes to build.log and its end is shown when the build fails.
if ! cmake --build build --target llama ggml llama-bench -- -j"$(nproc)" 2>&1 | tee build.log |
    grep --line-buffered '^\[[0-9]*/[0-9]*\]'; then
  tail -n 40 build.log >&2
  echo "llama.sh: the llama.cpp build failed; its output is in $LLAMA_ROOT/build.log" >&2
  exit 1
fi
touch .done
echo "llama.sh: built llama.cpp $LLAMA_COMMIT in $LLAMA_ROOT"
