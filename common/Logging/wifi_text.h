/* Text helpers shared by the library's modules; not exported. */
#ifndef WIFI_TEXT_H
#define WIFI_TEXT_H

#include <stddef.h>

/*
 * Copies src up to its terminator or bound bytes, whichever comes first,
 * and fills the rest of the bound bytes of dst with NUL. Never reads more
 * than bound bytes of src; adds no byte beyond the bound, so a field one
 * byte larger than the bound (zeroed) stays terminated.
 */
void copy_bounded(char *dst, const char *src, size_t bound) noexcept;

#endif
