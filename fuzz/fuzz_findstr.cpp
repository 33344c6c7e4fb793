// findstr against the plain scan of its definition, on any list and name.
#include "wifi_log.h"

#include <stdlib.h>
#include <string.h>

#include <string>

static int plain_scan(const char *list, const char *name)
{
	size_t len = strlen(list), n = strlen(name);
	if (len == 0 || n == 0)
		return -1;
	for (size_t i = 0; i + n <= len; ++i)
		if (i > 0 && list[i - 1] == '^' &&
		    memcmp(list + i, name, n) == 0 && list[i + n] == '^')
			return static_cast<int>(i);
	return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The name first, up to its NUL; the list is the rest.
	const std::string input(reinterpret_cast<const char *>(data), size);
	const size_t cut = input.find('\0');
	const std::string name = input.substr(0, cut);
	const std::string list =
		cut == std::string::npos ? "" : input.substr(cut + 1);
	if (findstr(list.c_str(), name.c_str()) !=
	    plain_scan(list.c_str(), name.c_str()))
		abort();
	return 0;
}
