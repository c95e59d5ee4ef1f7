# cv_unity_by_folder(TARGET [SKIP files...]): the target's C++ sources compile
# in batches of at most 8 files of one folder, so each batch parses the shared
# headers (the engine's, JSON, fmt) once. A batch holds files of one folder
# only, so adding a file changes that folder's batches and no others (the
# rest stay in the compiler cache). SKIP: files (relative to the target's
# folder) whose file-local names clash with another file's of the same folder,
# or whose unqualified names find another file's namespace; they compile on
# their own. A clash shows as a redefinition error in a batch.
function(cv_unity_by_folder target)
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
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(NOT DEFINED files_${key})
      list(APPEND dirs ${key})
      cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${src_dir} OUTPUT_VARIABLE rel)
      # Files made in the build folder batch together as "generated".
      if(rel MATCHES "^\\.\\.")
        set(rel generated)
      endif()
      string(MAKE_C_IDENTIFIER "${rel}" name_${key})
    endif()
    list(APPEND files_${key} ${abs})
  endforeach()
  foreach(key IN LISTS dirs)
    list(LENGTH files_${key} n)
    # ceil(n / 8) batches of near-equal size
    math(EXPR batches "(${n} + 7) / 8")
    set(i 0)
    foreach(src IN LISTS files_${key})
      math(EXPR b "${i} * ${batches} / ${n}")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${name_${key}}_${b}")
      math(EXPR i "${i} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
