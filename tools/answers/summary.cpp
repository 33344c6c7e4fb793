// The attempts of a fleet summed up by scope: counts, time to connect,
// failures by class, cause and phase, and where each class of failure
// comes from.
#include "summary.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

// The key the rows past the bound are summed under: a NUL first, which
// no key read can hold (a directory's name cannot, nor a frame's text),
// so that a real key "(others)" stays one of its own. Written as
// "(others)", unquoted where real keys are quoted.
const std::string_view OTHERS("\0(others)", 9);
const char *const OTHERS_SHOWN = "(others)";
const char *const OTHER_CAUSES = "(other causes)";

// The scopes' names, in ScopeId's order: in JSON, and readable.
const char *const SCOPE_NAMES[] = {"device", "ssid", "bssid"};
const char *const SCOPE_TITLES[] = {"device", "SSID", "BSSID"};

bool is(const char *outcome, const char *name)
{
	return strcmp(outcome, name) == 0;
}

std::string number(unsigned long long n)
{
	return std::to_string(n);
}

// Whether a key can be where a class of failures comes from: not the key
// null (an attempt that named none), nor the keys lumped past the bound.
bool can_be_scope(const std::string &key)
{
	return !key.empty() && key != OTHERS;
}

// "1 BSSID", "3 devices".
std::string counted(unsigned long long n, const char *one, const char *many)
{
	return number(n) + ' ' + (n == 1 ? one : many);
}

void json_key(const char *key, std::string *out)
{
	*out += ",\"";
	*out += key;
	*out += "\":";
}

void json_count(const char *key, unsigned long long n, std::string *out)
{
	json_key(key, out);
	*out += number(n);
}

// A key, or a text where "" is none: null.
void json_text(const char *key, const std::string &v, std::string *out)
{
	json_key(key, out);
	if (v.empty())
		*out += "null";
	else
		append_quoted(v, Quoting::JSON, out);
}

void json_start(const char *kind, std::string *out)
{
	*out += "{\"schema\":";
	*out += std::to_string(SUMMARY_SCHEMA);
	json_key("kind", out);
	*out += '"';
	*out += kind;
	*out += '"';
}

// A row's scope and key; the fleet's key is null.
void json_scope(const char *scope, const std::string &key, std::string *out)
{
	json_key("scope", out);
	*out += '"';
	*out += scope;
	*out += '"';
	json_text("key", key == OTHERS ? std::string(OTHERS_SHOWN) : key, out);
}

// "02:00:00:00:05:00" as it is: an address needs no quotes.
bool is_address(const std::string &s)
{
	if (s.size() != 17)
		return false;
	for (size_t i = 0; i < s.size(); ++i) {
		const bool colon = i % 3 == 2;
		if (colon ? s[i] != ':' : !isxdigit((unsigned char)s[i]))
			return false;
	}
	return true;
}

// A key as a reader sees it: quoted, whatever its bytes, but for an
// address and the keys lumped; none for the key null.
std::string key_text(const std::string &key)
{
	if (key.empty())
		return "(none)";
	if (key == OTHERS)
		return OTHERS_SHOWN;
	if (is_address(key))
		return key;
	std::string text;
	append_quoted(key, Quoting::READABLE, &text);
	return text;
}

// n of all as a percentage with one decimal, rounded half up, in
// integers; "-" for none of none.
std::string percent(unsigned long long n, unsigned long long all)
{
	if (all == 0)
		return "-";
	const unsigned long long tenths = (n * 2000 + all) / (2 * all);
	return number(tenths / 10) + '.' + number(tenths % 10) + '%';
}

// Rows of cells, aligned: the first and last column to the left, the
// numbers between to the right, two spaces apart.
void append_table(const std::vector<std::vector<std::string>> &rows,
		  std::string *out)
{
	std::vector<size_t> width;
	for (const auto &row : rows) {
		width.resize(std::max(width.size(), row.size()));
		for (size_t i = 0; i < row.size(); ++i)
			width[i] = std::max(width[i], row[i].size());
	}
	for (const auto &row : rows) {
		std::string line;
		for (size_t i = 0; i < row.size(); ++i) {
			const std::string pad(width[i] - row[i].size(), ' ');
			if (i > 0)
				line += "  ";
			if (i == 0 || i + 1 == row.size())
				line += row[i] + pad;
			else
				line += pad + row[i];
		}
		while (!line.empty() && line.back() == ' ')
			line.pop_back();
		*out += line + '\n';
	}
}

} // namespace

// Where a class of failure comes from: one key of one scope, or
// everywhere (scope -1).
struct Summary::Verdict {
	const std::string *klass;
	unsigned long long failures = 0;
	int scope = -1;
	const Entry *key = nullptr;
	unsigned long long in_scope = 0;
	unsigned long long keys[SCOPES] = {}; // among the class's failures
	// Of each scope tried, the named key (neither null nor "(others)")
	// with the most of the class's failures, and how many: what an
	// "everywhere" is made of.
	const Entry *most[SCOPES] = {};
	unsigned long long most_failures[SCOPES] = {};
};

Summary::Summary(size_t keys, size_t causes)
	: keys_bound_(keys), causes_bound_(causes)
{
}

Summary::Phase Summary::phase_of(const Attempt &a)
{
	if (a.stages.empty())
		return SCAN;
	Stage furthest = a.stages.front().stage;
	for (const StageTime &s : a.stages)
		furthest = std::max(furthest, s.stage);
	switch (furthest) {
	case Stage::AUTHENTICATION_TRIED:
		return AUTHENTICATION;
	case Stage::ASSOCIATION_TRIED:
		return ASSOCIATION;
	case Stage::EAP_STARTED:
	case Stage::EAP_METHOD:
		return EAP;
	case Stage::ASSOCIATED:
	case Stage::EAP_SUCCESS:
	case Stage::KEYS_NEGOTIATED:
	case Stage::CONNECTED:
		break;
	}
	return HANDSHAKE;
}

const char *Summary::phase_name(Phase p)
{
	static const char *const NAMES[] = {"scan", "authentication",
					    "association", "EAP",
					    "4-way handshake"};
	return p >= 0 && p < PHASES ? NAMES[p] : "?";
}

long long Summary::ttc_bin(long long ms)
{
	long long unit = 1;
	while (ms / unit >= 1000)
		unit *= 10;
	return ms / unit * unit;
}

Summary::Row &Summary::row_of(Scope &scope, const std::string &key,
			      bool *lumped) const
{
	*lumped = false;
	const auto it = scope.rows.find(key);
	if (it != scope.rows.end())
		return it->second;
	if (scope.rows.size() < keys_bound_)
		return scope.rows[key];
	*lumped = true;
	return scope.rows[std::string(OTHERS)];
}

void Summary::add_cause(ClassCounts &c, std::string_view cause,
			unsigned long long n)
{
	auto it = c.causes.find(cause);
	if (it == c.causes.end()) {
		if (causes_held_ < causes_bound_) {
			++causes_held_;
			it = c.causes.emplace(std::string(cause), 0).first;
		} else {
			if (cause != OTHER_CAUSES)
				causes_lumped_ += n;
			it = c.causes.emplace(OTHER_CAUSES, 0).first;
		}
	}
	it->second += n;
}

void Summary::add_to(Row &row, const Attempt &a, Phase phase, long long ttc_ms,
		     bool timed)
{
	++row.records;
	if (a.kind == Attempt::DISCONNECTION) {
		++row.disconnections;
		return;
	}
	++row.attempts;
	if (is(a.outcome, "connected")) {
		++row.connected;
		if (timed) {
			add_ttc(row, ttc_ms, 1);
			++row.ttc_count;
		}
	} else if (is(a.outcome, "failed")) {
		++row.failed;
		auto c = row.classes.find(std::string_view(a.klass));
		if (c == row.classes.end())
			c = row.classes.emplace(a.klass, ClassCounts()).first;
		++c->second.failed;
		++c->second.phases[phase];
		add_cause(c->second, a.cause, 1);
	} else {
		++row.ended;
	}
}

void Summary::add(const Attempt &a)
{
	const Phase phase = phase_of(a);
	long long us = 0;
	const bool timed = a.kind == Attempt::ATTEMPT &&
			   is(a.outcome, "connected") &&
			   attempt_duration_us(a, &us);
	const long long bin = ttc_bin(std::max(0LL, us) / 1000);
	add_to(fleet_, a, phase, bin, timed);
	const std::string *keys[SCOPES] = {&a.device, &a.ssid, &a.bssid};
	for (int s = 0; s < SCOPES; ++s) {
		bool lumped;
		Row &row = row_of(scopes_[s], *keys[s], &lumped);
		add_to(row, a, phase, bin, timed);
		if (lumped && a.kind == Attempt::ATTEMPT)
			++scopes_[s].lumped;
	}
}

void Summary::add_ttc(Row &row, long long bin, unsigned long long n)
{
	auto at = std::lower_bound(
		row.ttc.begin(), row.ttc.end(), bin,
		[](const auto &held, long long b) { return held.first < b; });
	if (at != row.ttc.end() && at->first == bin)
		at->second += n;
	else
		row.ttc.insert(at, {bin, n});
}

void Summary::merge_row(Row &into, const Row &from)
{
	into.records += from.records;
	into.attempts += from.attempts;
	into.connected += from.connected;
	into.failed += from.failed;
	into.ended += from.ended;
	into.disconnections += from.disconnections;
	for (const auto &[bin, n] : from.ttc)
		add_ttc(into, bin, n);
	into.ttc_count += from.ttc_count;
	for (const auto &[klass, counts] : from.classes) {
		ClassCounts &c = into.classes[klass];
		c.failed += counts.failed;
		for (int p = 0; p < PHASES; ++p)
			c.phases[p] += counts.phases[p];
		for (const auto &[cause, n] : counts.causes)
			add_cause(c, cause, n);
	}
}

void Summary::merge(const Summary &other)
{
	if (&other == this) {
		// Its rows would grow while they are read.
		merge(Summary(other));
		return;
	}
	merge_row(fleet_, other.fleet_);
	for (int s = 0; s < SCOPES; ++s) {
		Scope &scope = scopes_[s];
		scope.lumped += other.scopes_[s].lumped;
		for (const auto &[key, from] : other.scopes_[s].rows) {
			bool lumped;
			merge_row(row_of(scope, key, &lumped), from);
			if (lumped)
				scope.lumped += from.attempts;
		}
	}
	causes_lumped_ += other.causes_lumped_;
}

std::vector<const Summary::Entry *> Summary::sorted(const Scope &scope)
{
	std::vector<const Entry *> rows;
	rows.reserve(scope.rows.size());
	for (const Entry &e : scope.rows)
		rows.push_back(&e);
	std::sort(rows.begin(), rows.end(), [](const Entry *a, const Entry *b) {
		return a->first < b->first;
	});
	return rows;
}

bool Summary::ttc_percentile(const Row &row, unsigned q_percent, long long *ms)
{
	if (row.ttc_count == 0)
		return false;
	// ceil(q * n), in integers.
	const unsigned long long rank = (q_percent * row.ttc_count + 99) / 100;
	unsigned long long below = 0;
	for (const auto &[bin, n] : row.ttc) {
		below += n;
		if (below >= rank) {
			*ms = bin;
			return true;
		}
	}
	return false; // not reached: the bins hold ttc_count
}

std::vector<Summary::Verdict> Summary::verdicts() const
{
	// The order the scopes are tried in: the narrowest first.
	static const ScopeId TRIED[] = {DEVICE, BSSID, SSID};
	std::vector<const Entry *> rows[SCOPES];
	bool split[SCOPES] = {}; // the attempts hold 2 keys or more
	for (int s = 0; s < SCOPES; ++s) {
		rows[s] = sorted(scopes_[s]);
		unsigned keys = 0;
		for (const Entry *e : rows[s])
			if (e->second.attempts > 0 && keys < 2)
				++keys;
		split[s] = keys >= 2;
	}
	std::vector<Verdict> out;
	for (const auto &[klass, counts] : fleet_.classes) {
		Verdict v;
		v.klass = &klass;
		v.failures = counts.failed;
		v.in_scope = counts.failed;
		for (int s = 0; s < SCOPES; ++s)
			for (const Entry *e : rows[s])
				v.keys[s] += e->second.classes.count(klass);
		for (ScopeId s : TRIED) {
			if (!split[s])
				continue;
			// Of the named keys only: the null key names no
			// device, BSSID or SSID, and "(others)" is many.
			const Entry *best = nullptr;
			unsigned long long most = 0;
			for (const Entry *e : rows[s]) {
				if (!can_be_scope(e->first))
					continue;
				const auto c = e->second.classes.find(klass);
				if (c != e->second.classes.end() &&
				    c->second.failed > most) {
					best = e;
					most = c->second.failed;
				}
			}
			v.most[s] = best;
			v.most_failures[s] = most;
			if (best != nullptr && 10 * most >= 9 * v.failures) {
				v.scope = s;
				v.key = best;
				v.in_scope = most;
				break;
			}
		}
		out.push_back(v);
	}
	std::sort(out.begin(), out.end(),
		  [](const Verdict &a, const Verdict &b) {
			  if (a.failures != b.failures)
				  return a.failures > b.failures;
			  return *a.klass < *b.klass;
		  });
	return out;
}

void Summary::write(bool json, std::string *out) const
{
	out->clear();
	if (json)
		write_json(out);
	else
		write_text(out);
}

// --- JSON lines ---

void Summary::write_json(std::string *out) const
{
	struct Keyed {
		const char *scope;
		const std::string *key;
		const Row *row;
	};
	// Every row in the order the lines give them: the fleet, then each
	// scope's by key.
	static const std::string NONE;
	std::vector<Keyed> all = {{"fleet", &NONE, &fleet_}};
	for (int s = 0; s < SCOPES; ++s)
		for (const Entry *e : sorted(scopes_[s]))
			all.push_back({SCOPE_NAMES[s], &e->first, &e->second});

	for (const Keyed &k : all) {
		const Row &r = *k.row;
		json_start("scope", out);
		json_scope(k.scope, *k.key, out);
		json_count("attempts", r.attempts, out);
		json_count("connected", r.connected, out);
		json_count("failed", r.failed, out);
		json_count("ended", r.ended, out);
		json_count("disconnections", r.disconnections, out);
		json_key("share_connected", out);
		const unsigned long long tried = r.connected + r.failed;
		if (tried == 0) {
			*out += "null";
		} else {
			char share[32];
			snprintf(share, sizeof share, "%.6f",
				 static_cast<double>(r.connected) /
					 static_cast<double>(tried));
			*out += share;
		}
		json_count("ttc_count", r.ttc_count, out);
		for (const auto &[key, q] :
		     {std::pair<const char *, unsigned>{"ttc_median_ms", 50},
		      {"ttc_p95_ms", 95}}) {
			long long ms;
			json_key(key, out);
			*out += ttc_percentile(r, q, &ms) ? std::to_string(ms)
							  : "null";
		}
		*out += "}\n";
	}
	for (const Keyed &k : all)
		for (const auto &[klass, counts] : k.row->classes)
			for (const auto &[cause, n] : counts.causes) {
				json_start("cause", out);
				json_scope(k.scope, *k.key, out);
				json_text("class", klass, out);
				json_text("cause", cause, out);
				json_count("count", n, out);
				*out += "}\n";
			}
	for (const Keyed &k : all)
		for (int p = 0; p < PHASES; ++p) {
			unsigned long long n = 0;
			for (const auto &c : k.row->classes)
				n += c.second.phases[p];
			if (n == 0)
				continue;
			json_start("phase", out);
			json_scope(k.scope, *k.key, out);
			json_key("phase", out);
			*out += '"';
			*out += phase_name(static_cast<Phase>(p));
			*out += '"';
			json_count("count", n, out);
			*out += "}\n";
		}
	for (const Verdict &v : verdicts()) {
		json_start("verdict", out);
		json_text("class", *v.klass, out);
		json_count("failures", v.failures, out);
		json_key("scope", out);
		*out += '"';
		*out += v.scope < 0 ? "everywhere" : SCOPE_NAMES[v.scope];
		*out += '"';
		json_text("key", v.key != nullptr ? v.key->first : NONE, out);
		json_count("in_scope", v.in_scope, out);
		json_count("devices", v.keys[DEVICE], out);
		json_count("bssids", v.keys[BSSID], out);
		json_count("ssids", v.keys[SSID], out);
		const Row *key = v.key != nullptr ? &v.key->second : nullptr;
		const auto counts = [&](const char *name,
					unsigned long long n) {
			json_key(name, out);
			*out += key != nullptr ? number(n) : "null";
		};
		const unsigned long long key_attempts = key ? key->attempts : 0;
		const unsigned long long key_connected =
			key ? key->connected : 0;
		counts("key_attempts", key_attempts);
		counts("key_connected", key_connected);
		counts("rest_attempts", fleet_.attempts - key_attempts);
		counts("rest_connected", fleet_.connected - key_connected);
		*out += "}\n";
	}
	for (int s = 0; s < SCOPES; ++s)
		if (scopes_[s].lumped > 0) {
			json_start("lumped", out);
			json_key("scope", out);
			*out += '"';
			*out += SCOPE_NAMES[s];
			*out += '"';
			json_count("attempts", scopes_[s].lumped, out);
			*out += "}\n";
		}
}

// --- Readable ---

namespace {

std::string ms_or_dash(bool known, long long ms)
{
	return known ? std::to_string(ms) : "-";
}

} // namespace

void Summary::write_table(ScopeId id, std::string *out) const
{
	std::vector<std::vector<std::string>> cells = {
		{SCOPE_TITLES[id], "attempts", "connected", "failed", "ended",
		 "median ms", "p95 ms", "top failure"}};
	for (const Entry *e : sorted(scopes_[id])) {
		const Row &r = e->second;
		long long median = 0, p95 = 0;
		const bool timed = ttc_percentile(r, 50, &median);
		ttc_percentile(r, 95, &p95);
		// The class with the most failures, the first by name of
		// those tied.
		const std::string *top = nullptr;
		unsigned long long most = 0;
		for (const auto &[klass, c] : r.classes)
			if (c.failed > most) {
				top = &klass;
				most = c.failed;
			}
		cells.push_back(
			{key_text(e->first), number(r.attempts),
			 percent(r.connected, r.connected + r.failed),
			 number(r.failed), number(r.ended),
			 ms_or_dash(timed, median), ms_or_dash(timed, p95),
			 top != nullptr ? *top + ' ' + number(most) : "-"});
	}
	*out += '\n';
	append_table(cells, out);
	if (scopes_[id].lumped > 0)
		*out += number(scopes_[id].lumped) + " attempts of " +
			SCOPE_TITLES[id] + "s past the first " +
			number(keys_bound_) + " are counted as (others)\n";
}

void Summary::write_failures(std::string *out) const
{
	// Classes by failures, the most first.
	std::vector<const std::pair<const std::string, ClassCounts> *> classes;
	for (const auto &c : fleet_.classes)
		classes.push_back(&c);
	std::stable_sort(classes.begin(), classes.end(),
			 [](const auto *a, const auto *b) {
				 return a->second.failed > b->second.failed;
			 });
	*out += "\nfailures by class:\n";
	for (const auto *c : classes) {
		const ClassCounts &counts = c->second;
		*out += "  " + c->first + ": " + number(counts.failed) + " (";
		bool first = true;
		for (int p = 0; p < PHASES; ++p)
			if (counts.phases[p] > 0) {
				*out += first ? "at " : ", ";
				*out += phase_name(static_cast<Phase>(p));
				*out += ' ' + number(counts.phases[p]);
				first = false;
			}
		*out += ")\n";
		std::vector<std::pair<unsigned long long, const std::string *>>
			causes;
		for (const auto &[cause, n] : counts.causes)
			causes.emplace_back(n, &cause);
		std::stable_sort(causes.begin(), causes.end(),
				 [](const auto &a, const auto &b) {
					 return a.first > b.first;
				 });
		for (const auto &[n, cause] : causes) {
			std::string count = number(n);
			if (count.size() < 6)
				count.insert(0, 6 - count.size(), ' ');
			*out += "  " + count + "  ";
			if (cause->empty())
				*out += "(no cause given)";
			else
				append_quoted(*cause, Quoting::READABLE, out);
			*out += '\n';
		}
	}
	if (causes_lumped_ > 0)
		*out += "  " + number(causes_lumped_) +
			" counts past the first " + number(causes_bound_) +
			" causes are under (other causes), over all rows\n";
}

void Summary::write_verdicts(std::string *out) const
{
	const Row &f = fleet_;
	*out += "\nwhere failures come from:\n";
	for (const Verdict &v : verdicts()) {
		*out += "  " + *v.klass + ": ";
		if (v.scope < 0) {
			*out += "everywhere: " +
				counted(v.failures, "failure", "failures") +
				" across " +
				counted(v.keys[DEVICE], "device", "devices") +
				", " +
				counted(v.keys[BSSID], "BSSID", "BSSIDs") +
				", " + counted(v.keys[SSID], "SSID", "SSIDs") +
				'\n';
			write_most(v, out);
			continue;
		}
		const std::string key = key_text(v.key->first);
		*out += std::string("one ") + SCOPE_TITLES[v.scope] + ' ' +
			key + ": " + number(v.in_scope) + " of " +
			counted(v.failures, "failure", "failures");
		if (v.scope == DEVICE)
			*out += " (" +
				counted(v.keys[BSSID], "BSSID", "BSSIDs") +
				", " + counted(v.keys[SSID], "SSID", "SSIDs") +
				')';
		else if (v.scope == BSSID)
			*out += " from " +
				counted(v.keys[DEVICE], "device", "devices");
		else
			*out += " from " +
				counted(v.keys[DEVICE], "device", "devices") +
				" at " +
				counted(v.keys[BSSID], "BSSID", "BSSIDs");
		const Row &r = v.key->second;
		*out += "\n    " + key + " connected " + number(r.connected) +
			" of " + number(r.attempts) + ", the rest " +
			number(f.connected - r.connected) + " of " +
			number(f.attempts - r.attempts) + '\n';
	}
}

// What a class of failures found everywhere is made of: the named key of
// each scope tried that holds the most of them (null and "(others)" are
// not one device, BSSID or SSID), with how it fared, so that a device or
// an access point behind much of it is seen.
void Summary::write_most(const Verdict &v, std::string *out)
{
	for (ScopeId s : {DEVICE, BSSID, SSID}) {
		const Entry *e = v.most[s];
		if (e == nullptr)
			continue;
		const Row &r = e->second;
		*out += std::string("    the most ") +
			(s == DEVICE ? "on" : "at") + " one " +
			SCOPE_TITLES[s] + ": " + key_text(e->first) + ", " +
			number(v.most_failures[s]) + " of " +
			number(v.failures) + " (it connected " +
			number(r.connected) + " of " + number(r.attempts) +
			")\n";
	}
}

// The fleet first, then where its failures come from (the first question
// about them), then the tables by scope and the failures' causes.
void Summary::write_text(std::string *out) const
{
	const Row &f = fleet_;
	*out += "fleet: " + counted(f.attempts, "attempt", "attempts") + ", " +
		number(f.connected) + " connected";
	if (f.connected + f.failed > 0)
		*out += " (" + percent(f.connected, f.connected + f.failed) +
			')';
	*out += ", " + number(f.failed) + " failed, " + number(f.ended) +
		" ended, " +
		counted(f.disconnections, "disconnection", "disconnections") +
		'\n';
	long long median = 0, p95 = 0;
	if (ttc_percentile(f, 50, &median) && ttc_percentile(f, 95, &p95))
		*out += "time to connect: median " + std::to_string(median) +
			" ms, p95 " + std::to_string(p95) + " ms (of " +
			number(f.ttc_count) + " timed)\n";
	else
		*out += "time to connect: none timed\n";
	if (f.failed > 0)
		write_verdicts(out);
	for (ScopeId s : {DEVICE, SSID, BSSID})
		if (!scopes_[s].rows.empty())
			write_table(s, out);
	if (f.failed > 0)
		write_failures(out);
}
