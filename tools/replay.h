// Replays a supplicant log: one EVENT for each line, without its line
// break. Shared by the trial hosts.
#pragma once

#include <stdio.h>

void replay_lines(FILE *in);
