// A build without RE2 (WIFILOG_RE2=OFF, or AUTO where it was not found):
// no pattern is taken, rather than one matched by a backtracking matcher
// whose work on a line has no bound.
#include "text_pattern.h"

struct TextPattern::Engine {};

bool TextPattern::available()
{
	return false;
}

TextPattern::TextPattern(std::unique_ptr<Engine> engine)
	: engine_(std::move(engine))
{
}

TextPattern::~TextPattern() = default;

std::unique_ptr<TextPattern> TextPattern::compile(
	const std::string & /*pattern*/, PatternRefusal *refusal)
{
	*refusal = {PatternRefusal::NO_ENGINE,
		    "this build has no linear-time pattern engine (it was "
		    "built without RE2), so it takes no pattern"};
	return nullptr;
}

bool TextPattern::matches(const std::string & /*text*/) const
{
	return engine_ != nullptr; // never made in this build
}
