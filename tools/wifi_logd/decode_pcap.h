// Decoding a pcap capture, where the build has libpcap.
#pragma once

#include "options.h"
#include "report.h"

// Hands each packet of opt.decode_path to report; ends the daemon when the
// file cannot be read to its end.
void decode_pcap(const Options &opt, Report &report);
