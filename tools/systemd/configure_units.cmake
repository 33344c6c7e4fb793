# Run at install time (install(CODE) in tools/CMakeLists.txt): writes the
# units with the build's fixed paths and the installed tools' directory,
# which is known only once the install prefix is (cmake --install --prefix
# may move it), and installs them under the prefix's lib/systemd/system,
# and the working copy's tmpfiles.d line under its lib/tmpfiles.d.
# Each prefix has a directory of its own for the written units, so that
# two installs of one build at once (to different prefixes) never take
# each other's.
#   WIFILOG_UNIT_SOURCE  this directory
#   WIFILOG_UNIT_BINARY  where the written units go
#   WIFILOG_UNITS        their names
#   WIFILOG_TMPFILES     the tmpfiles.d file's name (installed as wifilog.conf)
#   WIFILOG_BINDIR_REL   CMAKE_INSTALL_BINDIR of the build
#   WIFI_LOG_SOCKET, WIFI_WORKING_DIR  the build's fixed paths
if(IS_ABSOLUTE "${WIFILOG_BINDIR_REL}")
  set(WIFILOG_BINDIR "${WIFILOG_BINDIR_REL}")
else()
  set(WIFILOG_BINDIR "${CMAKE_INSTALL_PREFIX}/${WIFILOG_BINDIR_REL}")
endif()
cmake_path(NORMAL_PATH WIFILOG_BINDIR)
string(MD5 prefix_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(written)
foreach(unit IN LISTS WIFILOG_UNITS)
  configure_file("${WIFILOG_UNIT_SOURCE}/${unit}.in"
    "${WIFILOG_UNIT_BINARY}/${prefix_key}/${unit}" @ONLY)
  list(APPEND written "${WIFILOG_UNIT_BINARY}/${prefix_key}/${unit}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
  TYPE FILE FILES ${written})

configure_file("${WIFILOG_UNIT_SOURCE}/${WIFILOG_TMPFILES}.in"
  "${WIFILOG_UNIT_BINARY}/${prefix_key}/tmpfiles.d/wifilog.conf" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d"
  TYPE FILE FILES "${WIFILOG_UNIT_BINARY}/${prefix_key}/tmpfiles.d/wifilog.conf")
