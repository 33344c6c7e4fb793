// The times --since and --until take: the forms journalctl takes, read
// into a moment of the wall clock.
#pragma once

#include <time.h>

// The forms taken, for the message that refuses a time.
extern const char TIME_FORMS[];

// text as a moment into *t. A date or a time of day is local time (TZ)
// unless it ends in Z, UTC or an offset; a time alone is on today's date,
// and relative forms count from now. False when text is none of the forms
// or names a moment its zone never has (February 31, 24:00, an hour the
// clocks skip); *t is then unchanged.
bool parse_time_option(const char *text, const timespec &now, timespec *t);
