# Copies the manager's web data files (captions, templates and static folder,
# with the chart library) beside the programs in ${CMAKE_BINARY_DIR}/bin at
# build time, so that a build tree runs without an install step. File by file
# with copy_if_different: an unchanged file keeps its modification time, and
# with it its static_url.
set(DUNRA_WEB_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE DUNRA_WEB_STATIC_FILES CONFIGURE_DEPENDS
     RELATIVE ${DUNRA_WEB_SOURCE_DIR} ${DUNRA_WEB_SOURCE_DIR}/static/*
     ${DUNRA_WEB_SOURCE_DIR}/templates/*)
set(DUNRA_WEB_COPY_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/static
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${DUNRA_WEB_SOURCE_DIR}/captions.json ${CMAKE_BINARY_DIR}/bin/captions.json)
set(DUNRA_WEB_DEPENDS ${DUNRA_WEB_SOURCE_DIR}/captions.json)
foreach(rel ${DUNRA_WEB_STATIC_FILES})
  get_filename_component(dir ${rel} DIRECTORY)
  list(APPEND DUNRA_WEB_COPY_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${DUNRA_WEB_SOURCE_DIR}/${rel} ${CMAKE_BINARY_DIR}/bin/${rel})
  list(APPEND DUNRA_WEB_DEPENDS ${DUNRA_WEB_SOURCE_DIR}/${rel})
endforeach()
# The production report draws its charts with Chart.js from Debian's
# libjs-chart.js (scripts/setup installs it), served from static/ like our own
# files: the pages never fetch anything from outside the manager.
find_file(DUNRA_CHARTJS chart.min.js PATHS /usr/share/javascript/chart.js NO_DEFAULT_PATH REQUIRED)
list(APPEND DUNRA_WEB_COPY_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DUNRA_CHARTJS} ${CMAKE_BINARY_DIR}/bin/static/chart.min.js)
list(APPEND DUNRA_WEB_DEPENDS ${DUNRA_CHARTJS})
add_custom_target(dunramanager_web_files ALL
  ${DUNRA_WEB_COPY_COMMANDS}
  DEPENDS ${DUNRA_WEB_DEPENDS}
  COMMENT "Copying captions.json, templates/ and static/ into bin/"
  VERBATIM)
