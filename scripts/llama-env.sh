# Where scripts/llama.sh builds llama.cpp: a cache outside the work tree, keyed by the pinned commit
# and by the instruction sets it is built for. Sourced by scripts/build.sh and scripts/llama.sh.
LLAMA_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed
LLAMA_PACKAGE=node-llama-cpp@3.21.1

# The instruction sets this CPU reports, named one by one instead of the compiler's "native" choice,
# which also takes AMX: a virtual machine may report AMX and still refuse its instructions, and the
# scoring then dies with an illegal instruction.
_llama_cpu_flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
_llama_isa() {  # _llama_isa OPTION CPU-FLAG...: the ggml option on when the CPU has every flag
  local option="$1" flag; shift
  for flag; do
    if [[ "$_llama_cpu_flags" != *" $flag "* ]]; then echo "-D$option=OFF"; return; fi
  done
  echo "-D$option=ON"
}
LLAMA_ISA_OPTIONS=(-DGGML_NATIVE=OFF
  "$(_llama_isa GGML_SSE42 sse4_2)" "$(_llama_isa GGML_AVX avx)" "$(_llama_isa GGML_AVX2 avx2)"
  "$(_llama_isa GGML_FMA fma)" "$(_llama_isa GGML_F16C f16c)" "$(_llama_isa GGML_BMI2 bmi2)"
  "$(_llama_isa GGML_AVX_VNNI avx_vnni)" "$(_llama_isa GGML_AVX512 avx512f avx512cd avx512vl avx512dq avx512bw)"
  "$(_llama_isa GGML_AVX512_VBMI avx512vbmi)" "$(_llama_isa GGML_AVX512_VNNI avx512_vnni)"
  "$(_llama_isa GGML_AVX512_BF16 avx512_bf16)"
  -DGGML_AMX_TILE=OFF -DGGML_AMX_INT8=OFF -DGGML_AMX_BF16=OFF)
unset -f _llama_isa
unset _llama_cpu_flags

# A cache built for another CPU's instruction sets (a home folder moved to another machine) would
# die with an illegal instruction here, so the folder's name carries a digest of the options.
_llama_isa_key="$(printf '%s\n' "${LLAMA_ISA_OPTIONS[@]}" | sha256sum | cut -c1-12)"
LLAMA_ROOT="${BRIVEL_LLAMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brivel}/llama-$LLAMA_COMMIT-isa-$_llama_isa_key"
unset _llama_isa_key
export LLAMA_COMMIT LLAMA_PACKAGE LLAMA_ROOT
