# libFuzzer targets, built with clang when it is there (the rest of the project
# builds with GCC), and their tests: a short run each.
#
#   edge_add_clang_fuzzer(NAME target OUTPUT binary
#                         SOURCES c++-sources... [C_SOURCES c-sources...]
#                         [FLAGS c++-flags...] [C_FLAGS c-flags...] [LINK libs...]
#                         [RUN_ARGS args...])
#
# Every source is compiled on its own through the compiler cache, with its
# headers tracked, and the objects are linked into <binary>; the target <NAME>
# builds it with `all`. The test <NAME>_smoke runs it for five seconds with a
# fixed seed and RUN_ARGS (corpus folders, a dictionary, limits).
find_program(EDGE_CLANG NAMES clang clang-14)
find_program(EDGE_CLANGXX NAMES clang++ clang++-14)

function(edge_add_clang_fuzzer)
  cmake_parse_arguments(F "" "NAME;OUTPUT" "SOURCES;C_SOURCES;FLAGS;C_FLAGS;LINK;RUN_ARGS" ${ARGN})
  if(NOT EDGE_CLANGXX OR (F_C_SOURCES AND NOT EDGE_CLANG) OR NOT EDGE_BUILD_TESTS)
    return()
  endif()
  set(common -O1 -gline-tables-only -fsanitize=address,undefined)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.objects)
  set(objects)
  foreach(lang C CXX)
    if(lang STREQUAL "C")
      set(sources ${F_C_SOURCES})
      set(compile ${EDGE_CLANG} ${common} -fsanitize=fuzzer-no-link ${F_C_FLAGS})
    else()
      set(sources ${F_SOURCES})
      set(compile ${EDGE_CLANGXX} -std=c++20 ${common} -fsanitize=fuzzer-no-link ${F_FLAGS})
    endif()
    foreach(src ${sources})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      string(MAKE_C_IDENTIFIER ${rel} id)
      set(obj ${dir}/${id}.o)
      add_custom_command(OUTPUT ${obj}
        COMMAND ${EDGE_COMPILER_LAUNCHER} ${compile} -MD -MF ${obj}.d -c ${src} -o ${obj}
        DEPENDS ${src}
        DEPFILE ${obj}.d
        COMMENT "Compiling ${rel} for ${F_NAME} with clang"
        VERBATIM)
      list(APPEND objects ${obj})
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${F_OUTPUT}
    COMMAND ${EDGE_CLANGXX} ${common} -fsanitize=fuzzer ${objects} ${F_LINK} -o ${F_OUTPUT}
    DEPENDS ${objects}
    COMMENT "Linking the fuzz target ${F_NAME}"
    VERBATIM)
  add_custom_target(${F_NAME} ALL DEPENDS ${F_OUTPUT})
  add_test(NAME ${F_NAME}_smoke
    COMMAND ${F_OUTPUT} -max_total_time=5 -seed=1 ${F_RUN_ARGS})
  set_tests_properties(${F_NAME}_smoke PROPERTIES TIMEOUT 60)
endfunction()
