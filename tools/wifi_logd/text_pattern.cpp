// --grep's patterns through RE2, in its POSIX syntax: its automata match
// in time linear in the text, whatever the pattern, where a backtracking
// matcher can take exponential time on one line.
#include "text_pattern.h"

#include <re2/re2.h>
#include <stdlib.h>
#include <string.h>

struct TextPattern::Engine {
	Engine(const std::string &pattern, const RE2::Options &options)
		: re(pattern, options)
	{
	}
	RE2 re;
};

namespace {

// grep -E's language as far as RE2 takes it: ERE's forms, and the GNU
// escapes \w \W \s \S \b \B that users of grep -E rely on.
RE2::Options pattern_options()
{
	RE2::Options o(RE2::Latin1); // one byte, one character
	o.set_posix_syntax(true);
	o.set_perl_classes(true);  // \w \s \d and their negations
	o.set_word_boundary(true); // \b \B
	o.set_one_line(true);	   // ^ and $ at the text's ends only
	o.set_dot_nl(true);	   // a newline is a byte like any other
	o.set_log_errors(false);   // the refusal says why, once
	o.set_max_mem(TextPattern::MAX_MEMORY);
	return o;
}

// The index of the ']' that closes the bracket expression opened at
// open, or the pattern's end: a ']' first (after '^' or not) is one of
// its characters, as are classes like [:digit:], and RE2 takes a
// backslash there as an escape.
size_t bracket_end(const std::string &p, size_t open)
{
	size_t i = open + 1;
	if (i < p.size() && p[i] == '^')
		++i;
	if (i < p.size() && p[i] == ']')
		++i;
	while (i < p.size() && p[i] != ']') {
		const bool named = p[i] == '[' && i + 1 < p.size() &&
				   strchr(":=.", p[i + 1]) != nullptr;
		if (named) {
			const size_t close =
				p.find(std::string{p[i + 1], ']'}, i + 2);
			i = close == std::string::npos ? p.size() : close + 2;
		} else {
			i += p[i] == '\\' ? 2 : 1;
		}
	}
	return i;
}

// {,N}: glibc's zero to N times, a literal text to RE2.
bool open_lower_bound(const std::string &p, size_t brace)
{
	size_t i = brace + 1;
	if (i >= p.size() || p[i] != ',')
		return false;
	while (++i < p.size() && p[i] >= '0' && p[i] <= '9')
		;
	return i < p.size() && p[i] == '}';
}

// What grep -E takes that RE2 would refuse with a misleading reason, or
// take in another sense without a word: "" when there is none.
std::string form_not_taken(const std::string &p)
{
	for (size_t i = 0; i < p.size(); ++i) {
		if (p[i] == '[') {
			i = bracket_end(p, i);
		} else if (p[i] == '{' && open_lower_bound(p, i)) {
			return "{,N} is not taken: write {0,N}";
		} else if (p[i] == '\\' && i + 1 < p.size()) {
			const char escaped = p[++i];
			if (escaped >= '1' && escaped <= '9')
				return "back-references are not supported "
				       "(matching stays linear in the line)";
			if (escaped == '<' || escaped == '>')
				return "\\< and \\> are not supported: \\b "
				       "matches at either edge of a word";
		}
	}
	return "";
}

// A repetition RE2 calls a bad size: {N,M} with M below N is no
// expression, any other is past the bound on repetitions.
bool bounds_reversed(const std::string &repetition)
{
	const char *text = repetition.c_str() + 1; // past '{'
	char *end;
	const long least = strtol(text, &end, 10);
	if (*end != ',' || end[1] < '0' || end[1] > '9')
		return false;
	return strtol(end + 1, nullptr, 10) < least;
}

PatternRefusal refusal_of(const RE2 &re)
{
	switch (re.error_code()) {
	case RE2::ErrorRepeatSize:
		if (bounds_reversed(re.error_arg()))
			break;
		return {PatternRefusal::NOT_TAKEN,
			"a repetition past " +
				std::to_string(TextPattern::MAX_REPEAT) +
				" times is not supported, repetitions "
				"inside one another counting as their "
				"product (" +
				re.error_arg() +
				"): matching stays linear in the line"};
	case RE2::ErrorPatternTooLarge:
		return {PatternRefusal::NOT_TAKEN,
			"the pattern is too big: matching it would take "
			"more than " +
				std::to_string(TextPattern::MAX_MEMORY / 1024) +
				" KiB, which bounds the work per byte of "
				"text"};
	default:
		break;
	}
	return {PatternRefusal::SYNTAX, re.error()};
}

} // namespace

bool TextPattern::available()
{
	return true;
}

TextPattern::TextPattern(std::unique_ptr<Engine> engine)
	: engine_(std::move(engine))
{
}

TextPattern::~TextPattern() = default;

std::unique_ptr<TextPattern> TextPattern::compile(const std::string &pattern,
						  PatternRefusal *refusal)
{
	const std::string not_taken = form_not_taken(pattern);
	if (!not_taken.empty()) {
		*refusal = {PatternRefusal::NOT_TAKEN, not_taken};
		return nullptr;
	}
	auto engine = std::make_unique<Engine>(pattern, pattern_options());
	if (!engine->re.ok()) {
		*refusal = refusal_of(engine->re);
		return nullptr;
	}
	return std::unique_ptr<TextPattern>(new TextPattern(std::move(engine)));
}

bool TextPattern::matches(const std::string &text) const
{
	const re2::StringPiece until_nul(text.data(),
					 strnlen(text.data(), text.size()));
	return RE2::PartialMatch(until_nul, engine_->re);
}
