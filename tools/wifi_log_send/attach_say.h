// The bridge's own lines on standard error, each after the time it was
// said (UTC, to the microsecond, as the daemon stamps its lines), so that
// they can be laid beside the daemon's output and the supplicant's log.
#pragma once

__attribute__((format(printf, 1, 2))) void attach_say(const char *fmt, ...);
