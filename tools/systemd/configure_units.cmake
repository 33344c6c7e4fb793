# Run at install time (install(CODE) in tools/CMakeLists.txt): writes the
# units into WIFILOG_UNIT_BINARY with the build's fixed paths and the
# installed tools' directory, which is known only once the install prefix
# is (cmake --install --prefix may move it).
#   WIFILOG_UNIT_SOURCE  this directory
#   WIFILOG_UNIT_BINARY  where the configured units go
#   WIFILOG_UNITS        their names
#   WIFILOG_BINDIR_REL   CMAKE_INSTALL_BINDIR of the build
#   WIFI_LOG_SOCKET, WIFI_WORKING_DIR  the build's fixed paths
if(IS_ABSOLUTE "${WIFILOG_BINDIR_REL}")
  set(WIFILOG_BINDIR "${WIFILOG_BINDIR_REL}")
else()
  set(WIFILOG_BINDIR "${CMAKE_INSTALL_PREFIX}/${WIFILOG_BINDIR_REL}")
endif()
cmake_path(NORMAL_PATH WIFILOG_BINDIR)
foreach(unit IN LISTS WIFILOG_UNITS)
  configure_file("${WIFILOG_UNIT_SOURCE}/${unit}.in"
    "${WIFILOG_UNIT_BINARY}/${unit}" @ONLY)
endforeach()
