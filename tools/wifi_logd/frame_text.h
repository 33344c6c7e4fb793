// Checking received frames against the record layout, and printing them.
#pragma once

#include "wifi_log.h"

#include <stddef.h>
#include <string>

// The first layout rule that frame breaks, or nullptr when it is
// well-formed. frame holds WIFI_FRAME_SIZE bytes.
const char *frame_fault(const unsigned char *frame);

// One line (with its line break) for a well-formed frame from connection
// conn: readable, or one JSON object when json is set.
std::string frame_line(const unsigned char *frame, unsigned conn, bool json);
