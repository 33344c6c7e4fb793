// Decoding a classic pcap capture, where the build has libpcap.
#pragma once

#include "decode.h"
#include "pcapng.h"

// Hands each packet of the pcap file that in holds (from its first byte)
// to d; ends the daemon when the file cannot be read to its end or is of
// another link type.
void decode_pcap(ByteSource &in, Decoding &d);
