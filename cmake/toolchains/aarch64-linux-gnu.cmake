# 64-bit ARM (Debian arm64); programs run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(WIFILOG_TRIPLET aarch64-linux-gnu)
set(WIFILOG_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
