// --grep's patterns: POSIX extended regular expressions as grep -E takes
// them, matched by an engine whose work is linear in the text, so that no
// pattern and no line can hold the daemon up (no back-references, which
// no such engine can match, and a bound on a pattern's size).
#pragma once

#include <memory>
#include <string>

// Why a pattern was not taken.
struct PatternRefusal {
	enum Kind {
		SYNTAX,	   // not an expression: what is wrong in it
		NOT_TAKEN, // an expression, but a form this engine does
			   // not take, or takes in another sense
		NO_ENGINE, // this build matches no pattern at all
	};
	Kind kind = SYNTAX;
	std::string reason;
};

// A pattern, compiled once, that a frame's text matches anywhere in it
// (as grep -E does), byte by byte: `.` is any one byte, and so is each
// byte of the pattern (Latin-1, as the C locale has it). `^` and `$` are
// the text's start and end only, a newline in it being one more byte.
class TextPattern {
public:
	// The most memory one pattern takes, its compiled form and its
	// matcher's cache together. It bounds the pattern's size, and so the
	// work per byte of text: at this bound the costliest pattern takes
	// some 3 ms on a 256-byte text, where RE2's default (8 MiB) would let
	// one take most of a second.
	static constexpr long MAX_MEMORY = 32 * 1024;
	// The most times a repetition repeats, those inside another one
	// counting as their product.
	static constexpr int MAX_REPEAT = 1000;

	// Whether this build can match patterns at all.
	static bool available();
	// nullptr, with *refusal saying why, for a pattern not taken.
	static std::unique_ptr<TextPattern> compile(const std::string &pattern,
						    PatternRefusal *refusal);
	~TextPattern();
	TextPattern(const TextPattern &) = delete;
	TextPattern &operator=(const TextPattern &) = delete;

	// Whether the pattern matches text up to its first NUL, where a
	// frame's text ends.
	bool matches(const std::string &text) const;

private:
	struct Engine;
	explicit TextPattern(std::unique_ptr<Engine> engine);
	std::unique_ptr<Engine> engine_;
};
