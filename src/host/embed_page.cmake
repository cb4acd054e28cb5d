cmake_minimum_required(VERSION 3.25)
# Build step (cmake -P): build the page with Vite into DIST_DIR, then compile
# every file Vite wrote into a Qt resource source under the prefix /page.
foreach(var NPM FRONTEND_DIR DIST_DIR QRC_FILE RCC OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_page.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT EXISTS ${FRONTEND_DIR}/node_modules)
  message(FATAL_ERROR "frontend/node_modules is missing: run scripts/setup.sh (npm ci) first")
endif()

execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${DIST_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${FRONTEND_DIR}
  RESULT_VARIABLE build_result)
if(NOT build_result EQUAL 0)
  message(FATAL_ERROR "page build failed (npm run build in ${FRONTEND_DIR})")
endif()

file(GLOB_RECURSE dist_files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(SORT dist_files)
if(NOT "index.html" IN_LIST dist_files)
  message(FATAL_ERROR "page build produced no index.html in ${DIST_DIR}")
endif()

set(qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/page\">\n")
foreach(file IN LISTS dist_files)
  string(APPEND qrc "  <file alias=\"${file}\">${DIST_DIR}/${file}</file>\n")
endforeach()
string(APPEND qrc "</qresource>\n</RCC>\n")
file(WRITE ${QRC_FILE} "${qrc}")

execute_process(
  COMMAND ${RCC} --name xh_page --output ${OUTPUT} ${QRC_FILE}
  RESULT_VARIABLE rcc_result)
if(NOT rcc_result EQUAL 0)
  message(FATAL_ERROR "rcc failed on ${QRC_FILE}")
endif()
list(LENGTH dist_files count)
message(STATUS "embedded ${count} page files")
