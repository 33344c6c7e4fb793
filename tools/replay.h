// Replays a supplicant log: each line, without its line break, goes to
// file_line (EVENT(line, 0) in its plainest form). Shared by the trial
// hosts.
#pragma once

#include <stdio.h>

void replay_lines(FILE *in, void (*file_line)(const char *line));
