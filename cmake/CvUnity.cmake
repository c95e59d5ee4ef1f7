# cv_unity_batches(TARGET [SKIP files...]): the target's C++ sources compile
# in batches of about CV_UNITY_BATCH_BYTES of source each, so each batch
# parses the shared headers (the engine's, JSON, fmt, the standard library)
# and instantiates their common templates once. Those cost about as much as
# a few thousand lines of the project's own code, in every batch: fewer,
# larger batches are most of what a first build saves.
#
# A batch holds whole folders, taken in the order of their paths, as many
# as fit; a folder larger than a batch is split into batches of its own,
# of near-equal numbers of files. So adding or removing a file changes the
# batches of its folder (and at most its neighbours'), and the rest stay in
# the compiler cache. Files made in the build folder batch apart, since
# they may wait for the step that makes them. SKIP: files (relative to the target's folder) whose
# file-local names clash with another file's, or whose unqualified names
# find another file's namespace; they compile on their own. A clash shows
# as a redefinition error in a batch.
# 240 KB rather than 120: a quarter fewer compiles and about a tenth less
# processor time in the batched libraries; the longest batch takes about
# 30 s of one core.
set(CV_UNITY_BATCH_BYTES 240000 CACHE STRING "About how many bytes of source one batch compiles")

function(cv_unity_batches target)
  cmake_parse_arguments(U "" "" "SKIP" ${ARGN})
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(dirs "")
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "\\.cc$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${src_dir} OUTPUT_VARIABLE abs)
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${src_dir} OUTPUT_VARIABLE name)
    if(name IN_LIST U_SKIP)
      set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    cmake_path(GET abs PARENT_PATH dir)
    cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${src_dir} OUTPUT_VARIABLE rel)
    # Files made in the build folder batch together as "generated".
    if(rel MATCHES "^\\.\\.")
      set(rel generated)
    endif()
    string(MAKE_C_IDENTIFIER "${rel}" key)
    if(NOT DEFINED files_${key})
      list(APPEND dirs ${key})
      set(bytes_${key} 0)
    endif()
    list(APPEND files_${key} ${abs})
    # A generated file may not exist yet: it counts as empty.
    set(size 0)
    if(EXISTS ${abs})
      file(SIZE ${abs} size)
    endif()
    math(EXPR bytes_${key} "${bytes_${key}} + ${size}")
  endforeach()
  list(SORT dirs)
  set(budget ${CV_UNITY_BATCH_BYTES})
  set(open "")  # the batch being filled with whole folders
  set(open_bytes 0)
  foreach(key IN LISTS dirs)
    set(bytes ${bytes_${key}})
    list(LENGTH files_${key} n)
    if(key STREQUAL "generated")
      set_source_files_properties(${files_${key}} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP generated)
      continue()
    endif()
    if(bytes GREATER budget)
      # ceil(bytes / budget) batches of near-equal numbers of files
      math(EXPR batches "(${bytes} + ${budget} - 1) / ${budget}")
      if(batches GREATER n)
        set(batches ${n})
      endif()
      set(i 0)
      foreach(src IN LISTS files_${key})
        math(EXPR b "${i} * ${batches} / ${n}")
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${key}_${b}")
        math(EXPR i "${i} + 1")
      endforeach()
      continue()
    endif()
    math(EXPR after "${open_bytes} + ${bytes}")
    if(open STREQUAL "" OR after GREATER budget)
      set(open ${key})
      set(open_bytes ${bytes})
    else()
      set(open_bytes ${after})
    endif()
    set_source_files_properties(${files_${key}} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${open}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A batch that reads or writes JSON calls the platform library's one copy
  # of nlohmann's reader and writer (cv/platform/json_once.h) instead of
  # compiling its own: the declaration follows the first file of the batch
  # that includes nlohmann's header, so batches without JSON stay as they are.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_CODE_AFTER_INCLUDE
    "#if defined(INCLUDE_NLOHMANN_JSON_HPP_) && !defined(CV_JSON_ONCE)\n#include \"cv/platform/json_once.h\"\n#endif")
endfunction()
