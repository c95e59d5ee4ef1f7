# Installs a program without its debug information, which goes beside it
# into bin/.debug/<name>.debug, joined to the program by a debug link, as
# distributions' debug packages keep it: the installed program is about
# 40% smaller, and gdb or addr2line still read a backtrace of it (they
# look in .debug/ beside a program for the file its link names). Where the
# build splits its debug information into .dwo files beside the objects
# (CV_SPLIT_DWARF), the debug file holds only skeletons that name them, so
# the install packs them into <name>.dwp beside it, where gdb looks for it:
# the installed copy then reads whole without the build folder. dwp opens
# the .dwo names from where it runs, not from the folder each unit names,
# hence the build folder, where Ninja runs every compile.
find_program(CV_DWP dwp)
function(cv_install_stripped target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(pack "")
  if(CV_SPLIT_DWARF)
    if(NOT CV_DWP)
      message(FATAL_ERROR "dwp (from binutils) is needed to install a build with split debug information")
    endif()
    set(pack "
    message(STATUS \"Packing split debug information: \${dwp}\")
    execute_process(COMMAND \"${CV_DWP}\" -e \"\${program}\" -o \"\${dwp}.tmp\"
                    WORKING_DIRECTORY \"${CMAKE_BINARY_DIR}\" RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --compress-debug-sections=zlib \"\${dwp}.tmp\" \"\${dwp}\"
                      RESULT_VARIABLE failed)
    endif()
    file(REMOVE \"\${dwp}.tmp\")
    if(failed)
      message(FATAL_ERROR \"dwp could not pack the split debug information of \${program}\")
    endif()")
  endif()
  set(bin "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  install(CODE "
    set(program \"${bin}/$<TARGET_FILE_NAME:${target}>\")
    set(debug \"${bin}/.debug/$<TARGET_FILE_NAME:${target}>.debug\")
    set(dwp \"${bin}/.debug/$<TARGET_FILE_NAME:${target}>.dwp\")
    file(MAKE_DIRECTORY \"${bin}/.debug\")
    message(STATUS \"Keeping debug information: \${debug}\")
    ${pack}
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${program}\" \"\${debug}\"
                    RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=\${debug}\" \"\${program}\"
                      RESULT_VARIABLE failed)
    endif()
    if(failed)
      message(FATAL_ERROR \"objcopy could not split the debug information off \${program}\")
    endif()
  ")
endfunction()
