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
    # Debian's name of the target's architecture, for the package to ask for.
    set(deb_arch "<arch>")
    foreach(pair x86_64-linux-gnu=amd64 i386-linux-gnu=i386
                 aarch64-linux-gnu=arm64 arm-linux-gnueabihf=armhf)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 triplet)
      if(triplet STREQUAL CMAKE_LIBRARY_ARCHITECTURE)
        list(GET pair 1 deb_arch)
      endif()
    endforeach()
    message(FATAL_ERROR "Android's liblog was not found for this target "
      "(${CMAKE_LIBRARY_ARCHITECTURE}): install the package "
      "android-liblog-dev:${deb_arch}")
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
