/*
 * An index of a filter list's entries, private to the library.
 *
 * The entries of a list are the texts that stand between two consecutive
 * '^'. A name without '^' is found by findstr exactly when it is one of
 * them, so the index answers findstr's question for such names with one
 * hash look-up instead of a pass over the list. It keeps the text it was
 * built from, so that a caller can tell whether a list still is that text.
 *
 * A list may be built to collide: the hash takes a seed of the process's
 * own, and a look-up walks at most INDEX_PROBES slots. An entry that finds
 * no slot within them is left out, and a look-up that reaches the bound
 * answers from findstr over the text instead: slower, still exact.
 *
 * Static size: the text (WIFI_LOGEVENT_SIZE bytes) and INDEX_SLOTS
 * offsets of two bytes; no heap.
 */
#ifndef WIFI_INDEX_H
#define WIFI_INDEX_H

#include "wifi_log.h"

#include <stddef.h>
#include <stdint.h>

/* Entries longer than this cannot match a name the sink cuts. */
enum { INDEX_NAME_MAX = WIFI_NAME_SIZE - 1 };

/* A power of two above the most entries a list holds ("^a^a^...": one
 * in two bytes), so that the table never fills. */
enum { INDEX_SLOTS = 16384 };
static_assert(INDEX_SLOTS > WIFI_LIST_MAX / 2, "an index never fills");
static_assert(WIFI_LOGEVENT_SIZE < UINT16_MAX, "offsets fit a slot");

/* Far above an ordinary list's longest run (a few slots), far below the
 * cost of one findstr pass over the largest list. */
enum { INDEX_PROBES = 64 };

struct name_index {
	char text[WIFI_LOGEVENT_SIZE]; /* the list it was built from */
	size_t len;		       /* strlen(text) */
	uint64_t seed;		       /* of the hash, for the process's life */
	uint16_t slots[INDEX_SLOTS];   /* entry offset + 1; 0: empty */
	bool back_half_first;	       /* the order of the next compare */
};

/* Gives ix a seed of this process's own, before its first build. */
void index_seed(name_index *ix) noexcept;

/* Builds ix from list (its text up to the first NUL), with ix->seed. */
void index_build(name_index *ix, const char *list) noexcept;

/* The slot where a look-up of name (n bytes) starts. */
size_t index_home(const name_index *ix, const char *name, size_t n) noexcept;

/* The offset of entry name (n bytes, no '^', then a NUL) in ix->text, or
 * -1. */
int index_find(const name_index *ix, const char *name, size_t n) noexcept;

/* Whether list is still, byte for byte and terminator included, the text
 * that ix was built from. */
bool index_current(name_index *ix, const char *list) noexcept;

#endif
