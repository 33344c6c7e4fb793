// --decode: a capture printed as the daemon printed it live.
#pragma once

#include "options.h"

// The exit status; a capture that cannot be read to its end raises
// Failure once the lines of what was read are out.
int decode(const Options &opt);
