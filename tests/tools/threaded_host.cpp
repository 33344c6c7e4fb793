// A trial host with threads: one thread for each file named on the
// command line, each replaying its file's lines through EVENT at the same
// time as the others, in one process.
#include "replay.h"
#include "wifi_log.h"

#include <stdio.h>
#include <stdlib.h>

#include <thread>
#include <vector>

static void replay(const char *path)
{
	FILE *in = fopen(path, "r");
	if (in == nullptr) {
		perror(path);
		exit(1);
	}
	replay_lines(in, [](const char *line) { EVENT(line, 0); });
	fclose(in);
}

int main(int argc, char **argv)
{
	std::vector<std::thread> threads;
	for (int i = 1; i < argc; ++i)
		threads.emplace_back(replay, argv[i]);
	for (std::thread &t : threads)
		t.join();
	return 0;
}
