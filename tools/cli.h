// The tools' command-line conventions: --help and -h print the usage on
// standard output and succeed; --version prints the version; a wrong
// command line is named, with the reason, on standard error before the
// usage, and exits with status 2.
#pragma once

#include "wifi_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

enum { EXIT_USAGE = 2 };

// Prints what --help, -h (the usage, then what the tool does) or
// --version ask for; false for any other arg.
inline bool help_or_version(const char *arg, const char *prog,
			    const char *usage, const char *about)
{
	if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0)
		printf("%s%s", usage, about);
	else if (strcmp(arg, "--version") == 0)
		printf("%s %s\n", prog, WIFILOG_VERSION);
	else
		return false;
	return true;
}

// Names what is wrong, then gives the usage; returns the exit status.
__attribute__((format(printf, 3, 4))) inline int usage_error(const char *prog,
							     const char *usage,
							     const char *fmt,
							     ...)
{
	fprintf(stderr, "%s: ", prog);
	va_list ap;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fprintf(stderr, "\n%s", usage);
	return EXIT_USAGE;
}
