# Where scripts/llama.sh builds llama.cpp: a cache outside the work tree, keyed by the pinned commit.
# Sourced by scripts/build.sh and scripts/llama.sh.
LLAMA_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed
LLAMA_PACKAGE=node-llama-cpp@3.21.1
# The folder's name changes with the build's options (here: instruction sets named one by one, no
# AMX), so a build made with other options is never taken for this one.
LLAMA_ROOT="${BRIVEL_LLAMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brivel}/llama-$LLAMA_COMMIT-no-amx"
export LLAMA_COMMIT LLAMA_PACKAGE LLAMA_ROOT
