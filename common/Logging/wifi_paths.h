/*
 * The library's three fixed paths, the only place that knows them.
 * WIFILOG_ROOT is a build-time prefix (empty for the device) so that host
 * builds can keep their files away from /system, /data and /dev.
 */
#ifndef WIFI_PATHS_H
#define WIFI_PATHS_H

#ifndef WIFILOG_ROOT
#define WIFILOG_ROOT ""
#endif

#define WIFI_DEFAULT_LIST WIFILOG_ROOT "/system/etc/WIFISupplicantEvent.txt"
#define WIFI_WORKING_DIR WIFILOG_ROOT "/data/misc/wifi"
#define WIFI_WORKING_LIST WIFI_WORKING_DIR "/WIFISupplicantEvent.txt"
#define WIFI_SOCKET_DIR WIFILOG_ROOT "/dev/socket"
#define WIFI_LOG_SOCKET WIFI_SOCKET_DIR "/wifi_log"

#endif
