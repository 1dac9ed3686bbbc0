# Helpers shared by every folder: warnings, tests with labels, benchmarks and fuzz targets.

find_program(BRIMLOCK_CCACHE ccache)
if(BRIMLOCK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${BRIMLOCK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BRIMLOCK_CCACHE})
endif()

# Warnings are errors in our own code only; third-party headers come in as SYSTEM.
function(brimlock_warnings target)
  # -Wshadow=local is GCC's; clang (the fuzz preset) knows no such option.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror)
endfunction()

# brimlock_library(NAME SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library whose public headers live in <folder>/include.
function(brimlock_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
    brimlock_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS})
  endif()
  add_library(brimlock::${name} ALIAS ${name})
endfunction()

# brimlock_test(NAME SOURCES ... DEPS ... [LABELS unit|netns|peer ...] [TSAN] [TIMEOUT s] [SERIAL filter])
# Labels: "unit" unless given; every test also carries its folder's name.
# TSAN marks the test for the thread-sanitizer run. SERIAL names the cases
# (a GoogleTest filter) that run alone.
function(brimlock_test name)
  if(NOT BRIMLOCK_WITH_TESTS OR BRIMLOCK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "TIMEOUT;SERIAL" "SOURCES;DEPS;LABELS" ${ARGN})
  if(BRIMLOCK_TSAN_ONLY AND NOT A_TSAN)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(A_TSAN)
    list(APPEND A_LABELS tsan)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/tests(/|$)" "\\1" folder "${folder}")
  string(REGEX REPLACE "/$" "" folder "${folder}")
  string(REPLACE "/" "-" folder "${folder}")
  list(APPEND A_LABELS ${folder})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # gtest_discover_tests splits a plain list into separate properties.
  string(REPLACE ";" "\\;" labels "${A_LABELS}")
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  brimlock_warnings(${name})
  set(environment "BRIMLOCK_SOURCE_DIR=${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
  if(A_SERIAL)
    # Tests that move a lot of data starve under a full parallel run: they
    # run on their own, after the rest.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST TEST_FILTER "-${A_SERIAL}"
      PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}")
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST TEST_FILTER "${A_SERIAL}"
      PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}")
  endif()
  set_property(GLOBAL APPEND PROPERTY BRIMLOCK_TEST_TARGETS ${name})
endfunction()

# brimlock_bench(NAME SOURCES ... DEPS ...): built as bench_NAME, run by "tools/dev bench NAME".
# Every benchmark prints its figures as "name: value unit" lines (bench/support).
function(brimlock_bench name)
  if(NOT BRIMLOCK_WITH_BENCH OR BRIMLOCK_FUZZ OR BRIMLOCK_TSAN_ONLY)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} brimlock::bench_support)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  brimlock_warnings(bench_${name})
endfunction()

# brimlock_fuzz(NAME SOURCES ... DEPS ... [CORPUS dir] [SECONDS n] [MAX_LEN bytes] [STACK_KB n] [SEEDS source ...])
# A libFuzzer target, built only in the fuzz preset (clang); CTest runs it briefly
# over its seed corpus under the label "fuzz". MAX_LEN lifts libFuzzer's 4 KiB
# default input size. SEEDS builds a program from those sources that writes
# large seed inputs (too big to keep in the tree) into the corpus before the run;
# it gets the directory as its only argument. STACK_KB runs the target with
# that small a stack, so that recursion as deep as an input can drive it
# fails the run instead of hiding in the default 8 MiB.
function(brimlock_fuzz name)
  if(NOT BRIMLOCK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;SECONDS;MAX_LEN;STACK_KB" "SOURCES;DEPS;SEEDS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  set(max_len_args)
  if(A_MAX_LEN)
    set(max_len_args -max_len=${A_MAX_LEN})
  endif()
  add_executable(fuzz_${name} ${A_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}_corpus)
  set(corpus_args)
  if(A_CORPUS OR A_SEEDS)
    set(corpus_args ${work} ${A_CORPUS})
    file(MAKE_DIRECTORY ${work})
  endif()
  set(run $<TARGET_FILE:fuzz_${name}> -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=2048 ${max_len_args}
      ${corpus_args})
  if(A_STACK_KB)
    add_test(NAME fuzz.${name} COMMAND sh -c "ulimit -s ${A_STACK_KB} && exec \"$@\"" fuzz ${run})
  else()
    add_test(NAME fuzz.${name} COMMAND ${run})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  set_property(GLOBAL APPEND PROPERTY BRIMLOCK_TEST_TARGETS fuzz_${name})
  if(A_SEEDS)
    add_executable(fuzz_${name}_seeds ${A_SEEDS})
    target_link_libraries(fuzz_${name}_seeds PRIVATE ${A_DEPS})
    brimlock_warnings(fuzz_${name}_seeds)
    add_test(NAME fuzz.${name}.seeds COMMAND fuzz_${name}_seeds ${work})
    set_tests_properties(fuzz.${name}.seeds PROPERTIES LABELS "fuzz" FIXTURES_SETUP fuzz_${name}_seeds)
    set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED fuzz_${name}_seeds)
    set_property(GLOBAL APPEND PROPERTY BRIMLOCK_TEST_TARGETS fuzz_${name}_seeds)
  endif()
endfunction()

# A target that builds every test (and fuzz) executable, so a preset can build
# just those.
function(brimlock_finish)
  get_property(targets GLOBAL PROPERTY BRIMLOCK_TEST_TARGETS)
  add_custom_target(all_tests)
  if(targets)
    add_dependencies(all_tests ${targets})
  endif()
endfunction()

# brimlock_test_folders(): adds the calling folder's tests: tests/ itself when
# it has a CMakeLists.txt, else every tests/<module>/ that has one, in name order.
function(brimlock_test_folders)
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root})
    return()
  endif()
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${root}/*)
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
