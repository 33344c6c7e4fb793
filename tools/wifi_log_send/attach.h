// wifi_log_send attach [--once] [--force] [--as NAME] [--client-dir DIR]
// CTRL...: files the
// events of running supplicants, read from their control sockets, until a
// stop signal.
#pragma once

// argv[0] is "attach"; usage is the tool's, for a wrong command line.
// Returns the exit status.
int attach_main(int argc, char **argv, const char *usage);
