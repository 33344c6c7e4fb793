// replace2byte against a plain walk, with guard bytes past the text that
// must never change.
#include "wifi_log.h"

#include <stdlib.h>
#include <string.h>

#include <string>

// Walks the text once as the reference for replace2byte: after a match it resumes past the
// replaced pair, so aa to xa turns aaa into xaa, and a pair holding a NUL changes nothing. The
// target then compares both results.
static void plain_replace(const char *find, const char *repl, std::string &text)
{
	if (find[0] == '\0' || find[1] == '\0' || repl[0] == '\0' ||
	    repl[1] == '\0')
		return;
	for (size_t i = 0; i + 1 < text.size();) {
		if (text[i] == find[0] && text[i + 1] == find[1]) {
			text[i] = repl[0];
			text[i + 1] = repl[1];
			i += 2;
		} else {
			++i;
		}
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	const char find[3] = {static_cast<char>(data[0]),
			      static_cast<char>(data[1]), 0};
	const char repl[3] = {static_cast<char>(data[2]),
			      static_cast<char>(data[3]), 0};
	std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
	// The library stops at the first NUL, so the reference must get the same shortened text.
	text = text.substr(0, text.find('\0'));

	std::string buf = text + '\0' + "GUARD";
	replace2byte(find, repl, &buf[0]);
	std::string want = text;
	plain_replace(find, repl, want);
	if (buf != want + '\0' + "GUARD")
		abort();
	return 0;
}
