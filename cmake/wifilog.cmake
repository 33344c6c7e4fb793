# wifilog_add_library(<target> <root>): the library, with its fixed paths
# under <root>. The tests build a second one rooted in the build tree.

set(WIFILOG_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../common/Logging)
cmake_path(NORMAL_PATH WIFILOG_SOURCE_DIR)

function(wifilog_check_root root)
  if(root MATCHES "[\"\\\\]")
    message(FATAL_ERROR "wifilog root '${root}' holds a quote or a backslash")
  endif()
  # sun_path holds 108 bytes, the terminator included.
  string(LENGTH "${root}/dev/socket/wifi_log" socket_len)
  if(socket_len GREATER 107)
    message(FATAL_ERROR "wifilog root '${root}': its socket path is "
      "${socket_len} characters, more than the 107 a local socket address holds")
  endif()
endfunction()

# Compiles <target> with its fixed paths under <root>.
function(wifilog_use_root target root)
  string(REGEX REPLACE "/+$" "" root "${root}")
  wifilog_check_root("${root}")
  target_include_directories(${target} PRIVATE
    ${WIFILOG_SOURCE_DIR} ${WIFILOG_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE "WIFILOG_ROOT=\"${root}\"")
endfunction()

function(wifilog_add_library target root)
  add_library(${target} SHARED
    ${WIFILOG_SOURCE_DIR}/wifi_event_send.cpp
    ${WIFILOG_SOURCE_DIR}/wifi_log_event.cpp
    ${WIFILOG_SOURCE_DIR}/wifi_log_util.cpp)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${WIFILOG_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  wifilog_use_root(${target} "${root}")
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti
    # Error lines name sources relative to the repository root.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Per-function stack sizes (*.su beside the objects), checked by a test.
    target_compile_options(${target} PRIVATE -fstack-usage)
  endif()
  set(map ${WIFILOG_SOURCE_DIR}/wifilog.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--as-needed)
  # Every symbol the library needs is found at link time; clang's sanitizer
  # runtimes are the exception, as they live in the executable.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  target_link_libraries(${target} PRIVATE wifilog::liblog)
  if(NOT ANDROID)
    # The host's liblog lives outside the loader's default directories:
    # the library names its directory, as the distribution's own users of
    # it do, so that programs and dlopen() need no LD_LIBRARY_PATH.
    # Built with its installed run path: nothing to rewrite at install, and
    # no padding (an empty entry would search the working directory).
    set_target_properties(${target} PROPERTIES
      INSTALL_RPATH "${WIFILOG_LIBLOG_DIR}" BUILD_WITH_INSTALL_RPATH ON)
  endif()
endfunction()
