# llama.cpp and ggml as imported static libraries from the cache that scripts/llama.sh builds.
set(LLAMA_ROOT "" CACHE PATH "llama.cpp cache built by scripts/llama.sh (src/ and build/ inside)")
if(NOT LLAMA_ROOT)
  # One source of truth for the cache location: the script's own environment file.
  execute_process(
    COMMAND bash -c "source '${PROJECT_SOURCE_DIR}/scripts/llama-env.sh' && printf %s \"$LLAMA_ROOT\""
    OUTPUT_VARIABLE _llama_root)
  set(LLAMA_ROOT "${_llama_root}" CACHE PATH "" FORCE)
endif()

foreach(_lib IN ITEMS ggml/src/libggml-base.a ggml/src/libggml-cpu.a ggml/src/libggml.a src/libllama.a)
  if(NOT EXISTS "${LLAMA_ROOT}/build/${_lib}")
    message(FATAL_ERROR "llama.cpp is not built in ${LLAMA_ROOT}: run scripts/llama.sh")
  endif()
endforeach()

add_library(llama::ggml-base STATIC IMPORTED GLOBAL)
set_target_properties(llama::ggml-base PROPERTIES
  IMPORTED_LOCATION "${LLAMA_ROOT}/build/ggml/src/libggml-base.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_ROOT}/src/ggml/include"
  INTERFACE_LINK_LIBRARIES "Threads::Threads;m")

add_library(llama::ggml-cpu STATIC IMPORTED GLOBAL)
set_target_properties(llama::ggml-cpu PROPERTIES
  IMPORTED_LOCATION "${LLAMA_ROOT}/build/ggml/src/libggml-cpu.a"
  INTERFACE_LINK_LIBRARIES "llama::ggml-base")

add_library(llama::ggml STATIC IMPORTED GLOBAL)
set_target_properties(llama::ggml PROPERTIES
  IMPORTED_LOCATION "${LLAMA_ROOT}/build/ggml/src/libggml.a"
  INTERFACE_LINK_LIBRARIES "dl;llama::ggml-cpu;llama::ggml-base")

add_library(llama::llama STATIC IMPORTED GLOBAL)
set_target_properties(llama::llama PROPERTIES
  IMPORTED_LOCATION "${LLAMA_ROOT}/build/src/libllama.a"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_ROOT}/src/include"
  INTERFACE_LINK_LIBRARIES "llama::ggml")

set(LLAMA_BENCH "${LLAMA_ROOT}/build/bin/llama-bench")
set(LLAMA_VOCAB_DIR "${LLAMA_ROOT}/src/models")
