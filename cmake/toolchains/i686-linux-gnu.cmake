# 32-bit x86 (Debian i386); its programs run natively on an x86-64 host.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WIFILOG_TRIPLET i686-linux-gnu)
set(WIFILOG_MULTIARCH i386-linux-gnu)
set(WIFILOG_EMULATOR "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
