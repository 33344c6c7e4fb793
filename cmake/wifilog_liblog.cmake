# The system log the library writes to, as the imported target
# wifilog::liblog: the platform's liblog on Android, and on a host the
# distribution's Android liblog (Debian's android-liblog-dev: the header
# under /usr/include/android, the library under /usr/lib/<triplet>/android).
# The installed CMake package includes this file too, so that a consumer
# finds the same liblog. WIFILOG_LIBLOG_DIR is the library's directory.

if(NOT TARGET wifilog::liblog)
  if(ANDROID)
    find_library(WIFILOG_LIBLOG_LIBRARY log)
    set(WIFILOG_LIBLOG_INCLUDE_DIR "")
  else()
    find_path(WIFILOG_LIBLOG_INCLUDE_DIR android/log.h
      HINTS /usr/include/android)
    find_library(WIFILOG_LIBLOG_LIBRARY NAMES log
      HINTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
  endif()
  if(NOT WIFILOG_LIBLOG_LIBRARY OR WIFILOG_LIBLOG_INCLUDE_DIR MATCHES "NOTFOUND")
    message(FATAL_ERROR "Android's liblog was not found for this target "
      "(${CMAKE_LIBRARY_ARCHITECTURE}): install the package android-liblog-dev "
      "of the target's architecture, e.g. android-liblog-dev or "
      "android-liblog-dev:arm64")
  endif()

  add_library(wifilog::liblog SHARED IMPORTED)
  set_target_properties(wifilog::liblog PROPERTIES
    IMPORTED_LOCATION "${WIFILOG_LIBLOG_LIBRARY}")
  if(WIFILOG_LIBLOG_INCLUDE_DIR)
    set_target_properties(wifilog::liblog PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${WIFILOG_LIBLOG_INCLUDE_DIR}")
  endif()
endif()

get_filename_component(WIFILOG_LIBLOG_DIR "${WIFILOG_LIBLOG_LIBRARY}" DIRECTORY)
