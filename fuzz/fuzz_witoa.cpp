// witoa in every base, parsed back; bases outside 2..36 give "".
#include "wifi_log.h"

#include <stdlib.h>
#include <string.h>

// Builds an int and a signed base from five bytes, then checks that witoa stays in bounds and that
// strtoul reads its digits, free of leading zeros, back to the same value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 5)
		return 0;
	int value;
	memcpy(&value, data, sizeof value);
	const int base = static_cast<signed char>(data[4]);

	char buf[40];
	memset(buf, 'G', sizeof buf);
	if (witoa(value, buf, base) != buf)
		abort();
	if (memchr(buf, '\0', 34) == nullptr ||
	    memcmp(buf + 34, "GGGGGG", 6) != 0)
		abort(); // ran past the 33 bytes the result may take
	if (base < 2 || base > 36) {
		if (buf[0] != '\0')
			abort();
		return 0;
	}

	// Only base 10 carries a sign; elsewhere the bits count as unsigned, so -1 in base 16 is
	// ffffffff.
	const bool negative = base == 10 && value < 0;
	const char *digits = buf + (negative ? 1 : 0);
	if (negative != (buf[0] == '-') || digits[0] == '\0' ||
	    (digits[0] == '0' && digits[1] != '\0'))
		abort();
	for (const char *p = digits; *p; ++p)
		if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z')))
			abort();
	char *end;
	unsigned long back = strtoul(digits, &end, base);
	// Subtracting as unsigned gives INT_MIN its magnitude, 2147483648, where negating the int
	// would overflow.
	unsigned int want = negative ? 0U - static_cast<unsigned>(value)
				     : static_cast<unsigned>(value);
	if (*end != '\0' || back != want)
		abort();
	return 0;
}
