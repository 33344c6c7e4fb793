# 32-bit ARM (Debian armhf) as the device runs it: ARMv7-A with NEON, hard
# float; programs run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(WIFILOG_TRIPLET arm-linux-gnueabihf)
set(WIFILOG_EMULATOR qemu-arm)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
