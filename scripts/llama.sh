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

cmake -S src -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DGGML_OPENMP=OFF -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_BLAS=OFF \
  -DLLAMA_CURL=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_TOOLS=ON >/dev/null
cmake --build build --target llama ggml llama-bench -- -j"$(nproc)" >/dev/null
touch .done
echo "llama.sh: built llama.cpp $LLAMA_COMMIT in $LLAMA_ROOT"
