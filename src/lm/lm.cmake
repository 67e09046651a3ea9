# Writes random-weight GGUF model files for the tests and the benchmark; a build without the tests
# makes neither the tool nor the models unless asked for them by name.
if(BRIVEL_TESTS)
  set(_tests_only "")
  set(_with_tests ALL)
else()
  set(_tests_only EXCLUDE_FROM_ALL)
  set(_with_tests "")
endif()
add_executable(brivel_make_model_file ${_tests_only} lm/tools/make_model_file.cpp)
target_compile_options(brivel_make_model_file PRIVATE ${BRIVEL_WARNINGS})
target_link_libraries(brivel_make_model_file PRIVATE llama::ggml)

# Model files for the scoring tests: tiny random-weight Qwen2 models with the real Qwen2
# vocabulary, padded (sparsely) to the catalog sizes so they count as present.
set(BRIVEL_TEST_MODELS "${CMAKE_BINARY_DIR}/test-models")
set(_qwen_vocab "${LLAMA_VOCAB_DIR}/ggml-vocab-qwen2.gguf")
set(_gpt2_vocab "${LLAMA_VOCAB_DIR}/ggml-vocab-gpt-2.gguf")
set(_test_model_args --layers 2 --embd 32 --heads 2 --kv-heads 1 --ff 64 --type q8_0 --separate-output)
set(_test_models)
foreach(_spec IN ITEMS "main|${_qwen_vocab}|1|675710816" "base|${_qwen_vocab}|2|1272739392"
                       "instruct|${_qwen_vocab}|3|1464178720" "other-vocab|${_gpt2_vocab}|4|1464178720")
  string(REPLACE "|" ";" _parts "${_spec}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _vocab)
  list(GET _parts 2 _seed)
  list(GET _parts 3 _size)
  add_custom_command(
    OUTPUT "${BRIVEL_TEST_MODELS}/${_name}.gguf"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${BRIVEL_TEST_MODELS}"
    COMMAND brivel_make_model_file --vocab "${_vocab}" --out "${BRIVEL_TEST_MODELS}/${_name}.gguf"
            ${_test_model_args} --seed ${_seed} --pad-to ${_size}
    DEPENDS brivel_make_model_file "${_vocab}"
    VERBATIM)
  list(APPEND _test_models "${BRIVEL_TEST_MODELS}/${_name}.gguf")
endforeach()
add_custom_target(brivel_test_models ${_with_tests} DEPENDS ${_test_models})

if(BRIVEL_TESTS)
  add_executable(brivel_lm_score_tests
    lm/lm_score_test.cpp
    lm/model_eval_test.cpp
    lm/text_hash_test.cpp
    lm/token_stats_test.cpp)
  target_compile_options(brivel_lm_score_tests PRIVATE ${BRIVEL_WARNINGS})
  target_link_libraries(brivel_lm_score_tests PRIVATE brivel_core GTest::gtest_main GTest::gmock)
  add_dependencies(brivel_lm_score_tests brivel_test_models)
  target_compile_definitions(brivel_lm_score_tests PRIVATE BRIVEL_TEST_MODELS="${BRIVEL_TEST_MODELS}")
  set_source_files_properties(lm/lm_score_test.cpp lm/token_stats_test.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
  # The scoring tests decode on two threads each.
  gtest_discover_tests(brivel_lm_score_tests DISCOVERY_TIMEOUT 60 PROPERTIES PROCESSORS 2)
endif()
