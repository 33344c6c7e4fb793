# Shared by the cross toolchain files: Debian's cross compiler for
# WIFILOG_TRIPLET, and the target's libraries from Debian's multiarch
# directory /usr/lib/<WIFILOG_MULTIARCH> (the triplet unless set), where
# its GoogleTest and liblog are.
# With WIFILOG_EMULATOR set, test programs run under that qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${WIFILOG_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${WIFILOG_TRIPLET}-g++)
if(NOT WIFILOG_MULTIARCH)
  set(WIFILOG_MULTIARCH ${WIFILOG_TRIPLET})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${WIFILOG_MULTIARCH})

if(WIFILOG_EMULATOR)
  find_program(WIFILOG_EMULATOR_PATH ${WIFILOG_EMULATOR})
  if(NOT WIFILOG_EMULATOR_PATH)
    message(FATAL_ERROR "${WIFILOG_EMULATOR} was not found: install qemu-user")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WIFILOG_EMULATOR_PATH})
endif()
