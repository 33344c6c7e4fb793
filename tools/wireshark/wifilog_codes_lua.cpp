// Prints wifilog_codes.lua, the dissector's table of 802.11 reason and
// status codes, from the daemon's own table, so that the two say the
// same. The build's check compares the file beside the dissector with
// this program's output; regenerate it with
//   wifilog_codes_lua > tools/wireshark/wifilog_codes.lua
#include "answers/answers.h"

#include <stdio.h>

namespace {

// A Lua string literal: the tables' texts are printable ASCII, and a
// quote or a backslash gets its backslash.
void print_string(const char *s)
{
	putchar('"');
	for (; *s != '\0'; ++s) {
		if (*s == '"' || *s == '\\')
			putchar('\\');
		putchar(*s);
	}
	putchar('"');
}

void print_table(const char *name, Ieee80211Table table)
{
	printf("\t%s = {\n", name);
	for (size_t i = 0; i < table.size; ++i) {
		const Ieee80211Code &c = table.codes[i];
		printf("\t\t[%d] = { ", c.code);
		print_string(c.name);
		printf(", ");
		print_string(c.text);
		printf(" },\n");
	}
	printf("\t},\n");
}

} // namespace

int main()
{
	printf("-- The IEEE 802.11-2020 reason and status codes (tables 9-49 "
	       "and "
	       "9-50),\n-- number = { name, sentence }, made by "
	       "wifilog_codes_lua from the\n-- answers' table "
	       "(tools/answers/ieee80211_codes.cpp). Do not edit.\n");
	printf("return {\n");
	print_table("reason", reason_table());
	print_table("status", status_table());
	printf("}\n");
	return ferror(stdout) != 0 || fflush(stdout) != 0 ? 1 : 0;
}
