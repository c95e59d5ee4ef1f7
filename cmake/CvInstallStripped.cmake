# Installs a program without its debug information, which goes beside it
# into bin/.debug/<name>.debug, joined to the program by a debug link, as
# distributions' debug packages keep it: the installed program is about
# 40% smaller, and gdb or addr2line still read a backtrace of it (they
# look in .debug/ beside a program for the file its link names).
function(cv_install_stripped target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(bin "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  install(CODE "
    set(program \"${bin}/$<TARGET_FILE_NAME:${target}>\")
    set(debug \"${bin}/.debug/$<TARGET_FILE_NAME:${target}>.debug\")
    file(MAKE_DIRECTORY \"${bin}/.debug\")
    message(STATUS \"Keeping debug information: \${debug}\")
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
