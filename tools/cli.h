// The tools' command-line conventions: --help and -h print the usage on
// standard output and succeed; --version prints the version; a wrong
// command line is named, with the reason, on standard error before the
// usage, and exits with status 2.
#pragma once

#include <errno.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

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

// A command's one option, --flag, in argv (argv[0] is the command): *set
// says whether it was given. Returns -1 with optind at the first operand,
// or, for any other option, the usage error's status.
inline int command_flag(int argc, char **argv, const char *flag,
			const char *prog, const char *usage, bool *set)
{
	const option options[] = {{flag, no_argument, nullptr, 'f'},
				  {nullptr, 0, nullptr, 0}};
	*set = false;
	opterr = 0;
	optind = 1;
	int opt;
	while ((opt = getopt_long(argc, argv, "+", options, nullptr)) != -1) {
		if (opt != 'f')
			return usage_error(prog, usage,
					   "%s: unknown option '%s'", argv[0],
					   argv[optind - 1]);
		*set = true;
	}
	return -1;
}

// A whole number from min to max, all of text: digits, after a minus or
// not (strtoll alone would take spaces and a plus in front too).
inline bool whole_number(const char *text, long long min, long long max,
			 long long *value)
{
	const char *digits = text + (text[0] == '-' ? 1 : 0);
	if (digits[0] < '0' || digits[0] > '9')
		return false;
	char *end;
	errno = 0;
	const long long v = strtoll(text, &end, 10);
	if (errno != 0 || *end != '\0' || v < min || v > max)
		return false;
	*value = v;
	return true;
}
