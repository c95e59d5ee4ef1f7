# The syntax runtime: the tree-sitter C core and the pinned grammars, compiled
# as C from the npm packages that deps/grammars installs (npm ci, never copied
# into this repository). Only the desktop program links them, through cv-arch.
set(CV_GRAMMARS_DIR ${PROJECT_SOURCE_DIR}/deps/grammars)
set(CV_GRAMMAR_MODULES ${CV_GRAMMARS_DIR}/node_modules)

# ./dev installs them; a bare CMake configure does so too when they are
# missing or older than the lockfile, so that every build finds them.
if(NOT EXISTS ${CV_GRAMMAR_MODULES}/.package-lock.json
   OR ${CV_GRAMMARS_DIR}/package-lock.json IS_NEWER_THAN ${CV_GRAMMAR_MODULES}/.package-lock.json)
  find_program(CV_NPM npm)
  if(NOT CV_NPM)
    message(FATAL_ERROR "npm is needed to install the grammars in ${CV_GRAMMARS_DIR}: run ./dev")
  endif()
  message(STATUS "installing the grammars' npm packages in ${CV_GRAMMARS_DIR}")
  execute_process(COMMAND ${CV_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${CV_GRAMMARS_DIR} RESULT_VARIABLE _cv_npm_rc)
  if(NOT _cv_npm_rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${CV_GRAMMARS_DIR}")
  endif()
endif()

set(_cv_ts_lib ${CV_GRAMMAR_MODULES}/tree-sitter/vendor/tree-sitter/lib)
if(NOT EXISTS ${_cv_ts_lib}/src/lib.c)
  message(FATAL_ERROR "the tree-sitter core sources are missing under ${_cv_ts_lib}: run ./dev")
endif()

# name | package folder holding src/parser.c
set(_cv_grammars
  "c|tree-sitter-c"
  "cpp|tree-sitter-cpp"
  "c_sharp|tree-sitter-c-sharp"
  "go|tree-sitter-go"
  "java|tree-sitter-java"
  "javascript|tree-sitter-javascript"
  "typescript|tree-sitter-typescript/typescript"
  "tsx|tree-sitter-typescript/tsx"
  "python|tree-sitter-python"
  "rust|tree-sitter-rust"
  "kotlin|@tree-sitter-grammars/tree-sitter-kotlin")

# The core, with the readers' own walk over its trees (it reads the core's
# tree layout, so it is built here with the core's private headers).
add_library(cv-tree-sitter STATIC ${_cv_ts_lib}/src/lib.c ${CMAKE_CURRENT_SOURCE_DIR}/src/syntax/children.c)
target_include_directories(cv-tree-sitter SYSTEM PUBLIC ${_cv_ts_lib}/include)
target_include_directories(cv-tree-sitter PRIVATE ${_cv_ts_lib}/src ${CMAKE_CURRENT_SOURCE_DIR}/include)
set(_cv_c_flags -w -O2)
target_compile_options(cv-tree-sitter PRIVATE ${_cv_c_flags})
# The readers' walk runs on every node they read: unrolled, about a tenth faster.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/syntax/children.c PROPERTIES COMPILE_OPTIONS -O3)
target_compile_definitions(cv-tree-sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
set_target_properties(cv-tree-sitter PROPERTIES C_STANDARD 11)

foreach(entry ${_cv_grammars})
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 folder)
  set(src ${CV_GRAMMAR_MODULES}/${folder}/src)
  if(NOT EXISTS ${src}/parser.c)
    message(FATAL_ERROR "grammar ${name}: ${src}/parser.c is missing: run ./dev")
  endif()
  set(files ${src}/parser.c)
  if(EXISTS ${src}/scanner.c)
    list(APPEND files ${src}/scanner.c)
  endif()
  # One object library per grammar so that the large parsers build in parallel.
  add_library(cv-grammar-${name} OBJECT ${files})
  target_include_directories(cv-grammar-${name} PRIVATE ${src})
  target_compile_options(cv-grammar-${name} PRIVATE ${_cv_c_flags})
  set_target_properties(cv-grammar-${name} PROPERTIES C_STANDARD 11)
  target_sources(cv-tree-sitter PRIVATE $<TARGET_OBJECTS:cv-grammar-${name}>)
endforeach()

target_link_libraries(cv-arch PUBLIC cv-tree-sitter)
