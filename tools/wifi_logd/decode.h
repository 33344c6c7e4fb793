// --decode: a capture printed as the daemon printed it live.
#pragma once

#include "options.h"

// The exit status.
int decode(const Options &opt);
