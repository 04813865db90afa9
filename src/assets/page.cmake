# The page (web/) that the program embeds. The build makes it from its sources with
# node and npm: the type check and the bundle of web/scripts/build, into this build
# folder's web/dist. A packager without node may build it elsewhere and name the
# result with KV_PAGE_DIR instead. Either way a program is never built around an
# empty page, which would show a blank window.
#
# Sets kv_page_dir (the folder to embed) and kv_page_built_by (the outputs of the
# rule that makes it; empty for KV_PAGE_DIR).
set(KV_PAGE_DIR "" CACHE PATH "An already built page (the output of web/scripts/build) to embed instead of building web/")
set(kv_web ${CMAKE_SOURCE_DIR}/web)

if(KV_PAGE_DIR)
  if(NOT EXISTS ${KV_PAGE_DIR}/index.html)
    message(FATAL_ERROR "KV_PAGE_DIR is ${KV_PAGE_DIR}, which holds no index.html: build the page "
      "there first (web/scripts/build writes web/dist), or leave KV_PAGE_DIR empty to build it with node and npm.")
  endif()
  set(kv_page_dir ${KV_PAGE_DIR})
  set(kv_page_built_by "")
  return()
endif()

find_program(KV_NODE node)
find_program(KV_NPM npm)
if(NOT KV_NODE OR NOT KV_NPM)
  message(FATAL_ERROR "The page (web/) is built with node and npm, and they were not found. Install them "
    "(bash scripts/setup does), or build the page with web/scripts/build and configure with "
    "-DKV_PAGE_DIR=${kv_web}/dist.")
endif()

set(kv_page_dir ${CMAKE_BINARY_DIR}/web/dist)
set(kv_page_stamp ${CMAKE_BINARY_DIR}/web/page.stamp)

# The page's npm packages come from its lock file. As in scripts/setup (same stamp),
# npm ci runs only when the lock differs from the one last installed or none was, as
# in a fresh clone; a changed lock configures again and so comes here.
set(kv_npm_stamp ${kv_web}/node_modules/.lock-stamp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kv_web}/package-lock.json)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${kv_web}/package-lock.json ${kv_npm_stamp}
  RESULT_VARIABLE kv_npm_stale OUTPUT_QUIET ERROR_QUIET)
if(kv_npm_stale)
  message(STATUS "Installing the page's npm packages (npm ci in ${kv_web})")
  execute_process(COMMAND ${KV_NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${kv_web}
    RESULT_VARIABLE kv_npm_failed)
  if(kv_npm_failed)
    message(FATAL_ERROR "npm ci in ${kv_web} failed, so the page cannot be built: see its output above.")
  endif()
  file(COPY_FILE ${kv_web}/package-lock.json ${kv_npm_stamp})
endif()

# Everything the type check and the bundle read: the unit tests are type-checked too.
file(GLOB_RECURSE kv_page_sources CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${kv_web}/src/* ${kv_web}/public/* ${kv_web}/tests/unit/*)
list(APPEND kv_page_sources ${kv_web}/index.html ${kv_web}/package.json ${kv_web}/tsconfig.json
  ${kv_web}/vite.config.ts)
add_custom_command(
  OUTPUT ${kv_page_stamp}
  COMMAND ${KV_NODE} node_modules/typescript/bin/tsc --noEmit -p .
  COMMAND ${KV_NODE} node_modules/vite/bin/vite.js build --outDir ${kv_page_dir} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${kv_page_stamp}
  DEPENDS ${kv_page_sources} ${kv_web}/package-lock.json
  WORKING_DIRECTORY ${kv_web}
  COMMENT "Building the page (type check and bundle of web/ into ${kv_page_dir})"
  VERBATIM)
set(kv_page_built_by ${kv_page_stamp})
