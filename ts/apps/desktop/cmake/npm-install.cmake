# The front end's npm packages as the committed lockfile names them. Runs as
# the first command of the page's build step, so that on a fresh clone npm
# installs beside the compiling instead of before it. Installs only when the
# packages are missing or older than the lockfile. npm's output goes to LOG:
# a build shows nothing of a good install, and the end of the log when it
# fails, so the page is never built from a half-installed folder.
set(modules ${FE_DIR}/node_modules)
if(NOT EXISTS ${modules}/.package-lock.json
   OR ${FE_DIR}/package-lock.json IS_NEWER_THAN ${modules}/.package-lock.json)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${FE_DIR} RESULT_VARIABLE rc OUTPUT_FILE ${LOG} ERROR_FILE ${LOG})
  if(NOT rc EQUAL 0)
    # npm says what went wrong in its first lines and where its own log is
    # in its last; the log as it is, without CMake's line wrapping.
    message("Installing the front end's npm packages failed (npm ci in ${FE_DIR}: ${rc}). From ${LOG}:")
    execute_process(COMMAND sh -c
      "exec >&2; if [ $(wc -l < \"$0\") -le 40 ]; then cat \"$0\"; else head -n 15 \"$0\"; echo ...; tail -n 10 \"$0\"; fi"
      ${LOG})
    message(FATAL_ERROR "The front end's npm packages are not installed.")
  endif()
endif()
if(NOT EXISTS ${modules}/.bin/vite)
  message(FATAL_ERROR "The front end's npm packages are missing in ${modules}: npm ci there did not install vite.")
endif()
