# cv_fuzz(NAME SOURCES... LIBS... SEEDS... DICT file [RUNS n]): one fuzz
# target of a reader of outside bytes. Seeds are files or folders (every file
# beneath); the dictionary is in libFuzzer's format.
#
# With CV_FUZZ (clang, scripts/fuzz) the target links libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. Otherwise it links the
# smoke driver beside this file, and the test suite runs it over its seeds
# and a fixed count of mutations of them, so that every target keeps building
# and its seeds keep passing. Either way the target is listed in
# <build>/fuzz-targets.txt for scripts/fuzz: name, program, dictionary, seeds.
set(_cv_fuzz_list ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${_cv_fuzz_list} "")
set(_cv_fuzz_sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

function(cv_fuzz name)
  cmake_parse_arguments(F "" "DICT;RUNS" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 5000)
  endif()
  if(CV_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE ${_cv_fuzz_sanitizers})
    target_link_options(${name} PRIVATE ${_cv_fuzz_sanitizers})
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_smoke.cc)
    cv_warnings(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/libs/cv-platform/fuzz)
  set(seeds "")
  foreach(seed ${F_SEEDS})
    if(NOT IS_ABSOLUTE ${seed})
      set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${seed})
    endif()
    if(NOT EXISTS ${seed})
      message(FATAL_ERROR "fuzz target ${name}: seed ${seed} does not exist")
    endif()
    list(APPEND seeds ${seed})
  endforeach()
  set(dict "-")
  if(F_DICT)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
  endif()
  list(JOIN seeds " " seed_text)
  file(APPEND ${_cv_fuzz_list} "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${dict} ${seed_text}\n")
  if(NOT CV_FUZZ)
    add_test(NAME ${name}-smoke COMMAND ${name} -runs=${F_RUNS} -dict=${dict} ${seeds})
    set_tests_properties(${name}-smoke PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()
