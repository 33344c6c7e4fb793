#include "replay.h"

#include "wifi_log.h"

#include <stdlib.h>

void replay_lines(FILE *in)
{
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	while ((len = getline(&line, &cap, in)) >= 0) {
		while (len > 0 &&
		       (line[len - 1] == '\n' || line[len - 1] == '\r'))
			line[--len] = '\0';
		EVENT(line, 0);
	}
	free(line);
}
