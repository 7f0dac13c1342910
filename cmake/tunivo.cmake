# Shared helpers for the module CMakeLists files.

set(TUNIVO_WARNINGS -Wall -Wextra)

# Debug sections are written compressed: a full test build with its three
# folders then fits on a small CI disk. The sanitizer folders keep line
# tables only, which is all their reports need.
if(NOT CMAKE_CROSSCOMPILING)
  add_compile_options(-gz)
  add_link_options(-gz)
  if(NOT TUNIVO_SANITIZE STREQUAL "")
    add_compile_options(-g1)
  endif()
endif()

if(TUNIVO_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TUNIVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(TUNIVO_SANITIZE STREQUAL "fuzzer")
  # libFuzzer's coverage hooks in every library, with ASan and UBSan; only
  # the fuzz targets link libFuzzer's main. Any finding of UBSan ends the run.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TUNIVO_SANITIZE=fuzzer needs clang (CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # -O1: the targets run seconds, so a quicker build weighs more than speed.
  add_compile_options(-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # Clang before 19 announces concepts as 201907 although it implements the
  # conditionally trivial members that libstdc++ 12 asks 202002 for before
  # it offers std::expected.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  endif()
elseif(NOT TUNIVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown TUNIVO_SANITIZE value '${TUNIVO_SANITIZE}'")
endif()

# tunivo_library(<name> [INTERFACE] SOURCES ... [DEPS ...] [PRIVATE ...])
# DEPS: the libraries the library's own headers include (linked PUBLIC);
# PRIVATE: those only its sources use. Each library names only what it
# includes itself. Every library sees the repository root as its include
# root; scripts/layers.py, not the include path, says which includes may be.
function(tunivo_library name)
  cmake_parse_arguments(L "INTERFACE" "" "SOURCES;DEPS;PRIVATE" ${ARGN})
  if(L_INTERFACE OR NOT L_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  else()
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${TUNIVO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE})
  endif()
endfunction()

# tunivo_test(<name> LABELS l1 [l2...] SOURCES ... DEPS ... [TIMEOUT s])
# Builds one GoogleTest executable and registers it as one CTest test.
# The label "concurrency" marks suites that also run under ThreadSanitizer.
function(tunivo_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TUNIVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  set_property(GLOBAL APPEND PROPERTY TUNIVO_TEST_TARGETS ${name})
  if("concurrency" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TUNIVO_CONCURRENCY_TARGETS ${name})
  endif()
endfunction()

# tunivo_bench(<name> SOURCES ... DEPS ...)
function(tunivo_bench name)
  if(NOT TUNIVO_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${TUNIVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TUNIVO_BENCH_TARGETS ${name})
endfunction()
