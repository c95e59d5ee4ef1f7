# Fails the front-end build with a clear sentence when npm has not run yet.
if(NOT EXISTS ${FE_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR "The front end's npm packages are missing in ${FE_DIR}/node_modules: run ./dev to install the npm packages (it runs npm ci there).")
endif()
