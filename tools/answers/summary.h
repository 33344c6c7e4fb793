// answers: the attempts of a fleet summed up by scope, for the first
// question about failures there: do they come from one device, one access
// point (BSSID), one network (SSID), or from everywhere?
#pragma once

#include "answers.h"

#include <stddef.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The keys a scope (devices, SSIDs, BSSIDs) holds. The attempts of keys
// past it are summed under one key, written "(others)" but apart from a
// real key of that name, and write() says how many attempts went there.
// Its counts of keys (a verdict's devices, BSSIDs and SSIDs) count it as
// one.
constexpr size_t SUMMARY_KEYS = 100000;
// The distinct (scope, key, class, cause) entries held. A cause past it is
// counted under the cause "(other causes)" of its scope, key and class.
// Those entries are made past the bound, but there are at most one per
// row and class.
constexpr size_t SUMMARY_CAUSES = size_t{1} << 16;

// Every attempt counts in the fleet's row and in one row of each scope:
// its device's, its SSID's and its BSSID's ("" is the key null, a key of
// its own). A row counts attempts by outcome, the connection ends
// (disconnections), the time to connect of the attempts that connected
// and, of those that failed, the classes, causes and the phase reached.
//
// Time to connect is held exact in bounded bins: whole ms (µs / 1000), as
// they are below 1 s, and from 1 s on cut down to three significant digits
// (1234 ms is 1230, 98765 ms is 98700), so a median or p95 is at most 1%
// under the true one. There are 1000 bins below 1 s and 900 per decade
// above, so a row holds at most a few thousand whatever the attempts.
// Percentiles are by nearest rank: the smallest bin whose count, with the
// bins below it, reaches ceil(q * n).
//
// Within the bounds, the numbers do not depend on the order attempts are
// added or summaries merged in; past them, which keys and causes are
// lumped does.
class Summary {
public:
	explicit Summary(size_t keys = SUMMARY_KEYS,
			 size_t causes = SUMMARY_CAUSES);

	// One ended attempt or connection end (Attempt::kind), of device
	// a.device ("" when unknown).
	void add(const Attempt &a);
	// Adds what other holds, as if its attempts had been added here
	// (each worker thread sums up its devices; the results are merged).
	void merge(const Summary &other);
	bool empty() const { return fleet_.records == 0; }
	// The whole summary: readable text (for a terminal), or JSON lines
	// (schema SUMMARY_SCHEMA first in each). Replaces *out. The lines,
	// in order: "scope" (each row: the fleet's, then the devices', SSIDs'
	// and BSSIDs', by key in byte order, null first), "cause" (each
	// row's failures by class and cause), "phase" (each row's failures
	// by phase), "verdict" (one a class of failure, the most failures
	// first), and "lumped" for a scope whose keys went past the bound.
	//
	// A class's verdict: the first of device, BSSID and SSID where the
	// fleet's attempts have two keys or more (null one of them) and the
	// key with the most of the class's failures (the first by byte order
	// of those tied), among the keys other than null and "(others)",
	// holds at least 90% of them; "everywhere" when none does. Neither of
	// those two keys names one device, BSSID or SSID, so neither is ever
	// a verdict's scope (nor the most of an "everywhere").
	void write(bool json, std::string *out) const;

	// The phases of a failure, by the furthest stage it reached.
	enum Phase {
		SCAN,
		AUTHENTICATION,
		ASSOCIATION,
		EAP,
		HANDSHAKE,
		PHASES
	};
	static Phase phase_of(const Attempt &a);
	static const char *phase_name(Phase p);
	// The bin a time to connect of ms milliseconds is held in.
	static long long ttc_bin(long long ms);

private:
	using Causes = std::map<std::string, unsigned long long, std::less<>>;
	struct ClassCounts {
		unsigned long long failed = 0;
		unsigned long long phases[PHASES] = {};
		Causes causes; // "" no cause given
	};
	struct Row {
		unsigned long long records = 0; // attempts and connection ends
		unsigned long long attempts = 0, connected = 0, failed = 0;
		unsigned long long ended = 0, disconnections = 0;
		// Time to connect: each bin (ms) with its count, in order of
		// bin; a sorted array, as a row holds thousands of bins at
		// most and a map's node costs several times a pair.
		std::vector<std::pair<long long, unsigned long long>> ttc;
		unsigned long long ttc_count = 0;
		std::map<std::string, ClassCounts, std::less<>> classes;
	};
	struct Scope {
		// Looked up with the attempt's own strings: a key is
		// copied only when it is new.
		std::unordered_map<std::string, Row> rows;
		unsigned long long lumped = 0; // attempts under "(others)"
	};
	enum ScopeId { DEVICE, SSID, BSSID, SCOPES };

	Row &row_of(Scope &scope, const std::string &key, bool *lumped) const;
	void add_to(Row &row, const Attempt &a, Phase phase, long long ttc_ms,
		    bool timed);
	void add_cause(ClassCounts &c, std::string_view cause,
		       unsigned long long n);
	void merge_row(Row &into, const Row &from);
	static void add_ttc(Row &row, long long bin, unsigned long long n);

	// The rows of a scope in order of key (bytes, null first).
	using Entry = std::pair<const std::string, Row>;
	static std::vector<const Entry *> sorted(const Scope &scope);
	static bool ttc_percentile(const Row &row, unsigned q_percent,
				   long long *ms);
	struct Verdict;
	std::vector<Verdict> verdicts() const;

	void write_json(std::string *out) const;
	void write_text(std::string *out) const;
	void write_table(ScopeId id, std::string *out) const;
	void write_failures(std::string *out) const;
	void write_verdicts(std::string *out) const;
	static void write_most(const Verdict &v, std::string *out);

	const size_t keys_bound_, causes_bound_;
	size_t causes_held_ = 0;
	// The failures counted under "(other causes)", once in each row.
	unsigned long long causes_lumped_ = 0;
	Row fleet_;
	Scope scopes_[SCOPES];
};

constexpr int SUMMARY_SCHEMA = 1;
