// A listening socket handed to the daemon by its service manager: systemd's
// socket activation (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES; see
// sd_listen_fds(3)) or Android's init (ANDROID_SOCKET_wifi_log=FD, from a
// service's "socket wifi_log stream ..." line). The socket and its name
// then belong to the manager: the daemon serves it, but neither locks nor
// removes the name.
#pragma once

#include <string>

// The passed listening socket, non-blocking and closed on exec, or -1
// when none was passed to this process. The variables are unset either
// way, so that no child takes them for its own, and passed descriptors
// the daemon does not serve are closed. Says on standard error which
// socket it serves, and whether hosts of this build, which connect to
// socket_path, reach it. Raises Failure, with the reason,
// when what was passed cannot be served: a count that is no number,
// names that do not match it, several sockets of which none is named
// wifi_log or wifi_logd.socket, or a socket that is not a listening
// AF_UNIX stream socket.
int passed_listener(const std::string &socket_path);
