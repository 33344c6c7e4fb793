#include "replay.h"

#include <stdlib.h>

void replay_lines(FILE *in, void (*file_line)(const char *line))
{
	char *line = nullptr;
	size_t cap = 0;
	ssize_t len;
	while ((len = getline(&line, &cap, in)) >= 0) {
		while (len > 0 &&
		       (line[len - 1] == '\n' || line[len - 1] == '\r'))
			line[--len] = '\0';
		file_line(line);
	}
	free(line);
}
