// The tools' command-line conventions: --help and -h print the usage on
// standard output and succeed; --version prints the version; a wrong
// command line is named, with the reason, on standard error before the
// usage, and exits with status 2.
#pragma once

#include <stdarg.h>
#include <stdio.h>

enum { EXIT_USAGE = 2 };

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
