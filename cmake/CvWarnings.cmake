# Warnings for the project's own targets only; dependencies keep theirs.
function(cv_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${CV_WERROR}>>:-Werror>)
endfunction()
