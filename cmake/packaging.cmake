# Install rules (WIFILOG_INSTALL): the public header, the library (and on
# a host, with WIFILOG_TOOLS, its tools), a CMake package giving
# wifilog::wifilog, and a pkg-config file. Both carry the dependency on
# liblog.
include(CMakePackageConfigHelpers)

set(WIFILOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wifilog)

install(TARGETS wifilog EXPORT wifilogTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${WIFILOG_SOURCE_DIR}/include/wifi_log.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(WIFILOG_TOOLS AND NOT ANDROID)
  # The tools find the library in ../lib.
  set_target_properties(wifi_logd wifi_log_send PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS wifi_logd wifi_log_send
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT wifilogTargets NAMESPACE wifilog::
  DESTINATION ${WIFILOG_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wifilogConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/wifilogConfig.cmake
  INSTALL_DESTINATION ${WIFILOG_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/wifilogConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wifilogConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/wifilogConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/wifilog_liblog.cmake
  DESTINATION ${WIFILOG_CMAKE_DIR})

# The prefix is found from the .pc file's own place: the tree relocates.
file(RELATIVE_PATH WIFILOG_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
if(ANDROID)
  set(WIFILOG_PC_LIBLOG "-llog")
else()
  set(WIFILOG_PC_LIBLOG "-L${WIFILOG_LIBLOG_DIR} -llog")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wifilog.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/wifilog.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wifilog.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A rooted build (the host preset's) lays out its root at install: the
# directories the fixed paths need and the sample list, unless one is
# there (an edited list is kept).
if(NOT WIFILOG_ROOT STREQUAL "")
  install(CODE "execute_process(COMMAND sh
    \"${PROJECT_SOURCE_DIR}/tools/lay_out_root.sh\" \"\$ENV{DESTDIR}${WIFILOG_ROOT}\"
    COMMAND_ERROR_IS_FATAL ANY)")
endif()
