// A received frame checked against the record layout, and read once for
// what comes after.
#include "frames.h"

#include <stddef.h>
#include <string.h>

namespace {

// Offsets and sizes, from the record type that is the frame's layout.
#define AT(field) offsetof(wifi_event_record, field)
#define SIZE(field) sizeof(wifi_event_record::field)
constexpr size_t FRAME_TEXT_MAX = 100; // title and msg bytes a frame carries

struct Span {
	size_t from, to; // inclusive
};

bool zero(const unsigned char *frame, Span s)
{
	static const unsigned char zeros[WIFI_FRAME_SIZE] = {};
	return memcmp(frame + s.from, zeros, s.to - s.from + 1) == 0;
}

int32_t int_at(const unsigned char *frame, size_t offset)
{
	int32_t v;
	memcpy(&v, frame + offset, sizeof v);
	return v;
}

// A text field: its bytes up to the first NUL inside it.
std::string_view text_at(const unsigned char *frame, size_t offset, size_t size)
{
	const char *p = reinterpret_cast<const char *>(frame + offset);
	return {p, strnlen(p, size)};
}

} // namespace

const char *frame_fault(const unsigned char *frame)
{
	const bool event_group = int_at(frame, AT(logtype)) == 0;
	if (frame[AT(event) + SIZE(event) - 1] != 0)
		return "event not terminated (byte 256)";
	if (!zero(frame, {AT(reserved1), AT(force) - 1}))
		return "name not terminated (reserved bytes 357-359)";
	if (frame[AT(title) + FRAME_TEXT_MAX] != 0)
		return "title not terminated (byte 464)";
	if (!zero(frame, {AT(msg) + FRAME_TEXT_MAX, AT(reserved2) - 1}))
		return "msg longer than 100 bytes (bytes 565-721)";
	if (!zero(frame, {AT(reserved2), AT(logtype) - 1}))
		return "reserved bytes 722-723 not zero";
	if (event_group && !zero(frame, {AT(title), AT(reserved2) - 1}))
		return "title or msg set in a supplicant event";
	if (!event_group && !zero(frame, {AT(event), AT(title) - 1}))
		return "event, name or force set in a black-box report";
	return nullptr;
}

FrameView view_frame(const unsigned char *frame)
{
	FrameView v{};
	v.fault = frame_fault(frame);
	if (v.fault != nullptr)
		return v;
	v.logtype = int_at(frame, AT(logtype));
	v.is_event = v.logtype == 0;
	if (v.is_event) {
		v.name = text_at(frame, AT(name), SIZE(name));
		v.text = text_at(frame, AT(event), SIZE(event));
	} else {
		v.name = text_at(frame, AT(title), SIZE(title));
		v.text = text_at(frame, AT(msg), SIZE(msg));
	}
	return v;
}

std::string_view event_interface(std::string_view event_text)
{
	static const char prefix[] = "IFNAME=";
	std::string_view word = event_text.substr(0, event_text.find(' '));
	if (word.compare(0, sizeof prefix - 1, prefix) == 0)
		word.remove_prefix(sizeof prefix - 1);
	return word;
}
