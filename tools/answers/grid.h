// The grid: a fleet's connection attempts drawn as plain SVG, one row per
// BSSID or per device, one column per bucket of time, each cell coloured
// by the share of its attempts that connected. Its memory is bounded
// whatever the count: per row, counts per bucket, the buckets widened as
// the span grows.
#pragma once

#include "answers.h"

#include <stddef.h>

#include <string>
#include <unordered_map>
#include <vector>

// The buckets the whole grid spans at most: past it, they are widened.
constexpr long long GRID_COLUMNS = 64;
// The rows kept; the attempts of further keys share one row, "(others)".
constexpr size_t GRID_ROWS_KEPT = 4096;
// The rows drawn, those with most attempts; the rest are said in the title.
constexpr size_t GRID_ROWS_DRAWN = 60;
// The classes of failure told apart; further ones count as "other".
constexpr size_t GRID_CLASSES_KEPT = 32;
// The classes a cell's title names, the most frequent; the rest: "other".
constexpr size_t GRID_CLASSES_SAID = 4;

class Grid {
public:
	enum Rows { BY_BSSID, BY_DEVICE };
	explicit Grid(Rows rows);
	// One ended attempt (connection ends, kind DISCONNECTION, are
	// ignored); attempts arrive in any time order, from several devices.
	// It touches nothing but this grid: one per thread is safe.
	void add(const Attempt &a);
	// Adds what other holds (same Rows), as if its attempts had been
	// added here: worker threads each fill one, then they are merged.
	// Exactly so while the keys stay within GRID_ROWS_KEPT.
	void merge(const Grid &other);
	// Writes the SVG to path; false with errno set when it cannot.
	bool write(const std::string &path) const;

	// The width of a bucket: 2^shift() seconds.
	int shift() const { return shift_; }

private:
	// What one bucket of one row counts.
	struct Cell {
		unsigned long long connected = 0, failed = 0, ended = 0;
		// Failures by class: an index into classes_ (or OTHER_CLASS),
		// and how many.
		std::vector<std::pair<unsigned, unsigned long long>> classes;
	};
	struct Row {
		std::string key;
		// Bucket index (floor(start / 2^shift_)) to its counts.
		std::unordered_map<long long, Cell> cells;
		unsigned long long attempts = 0;
	};
	static constexpr unsigned OTHER_CLASS = GRID_CLASSES_KEPT;
	class Picture; // the drawing, in grid.cpp

	Row *row_for(const std::string &key);
	unsigned class_index(const std::string &name);
	void cover(long long lo, long long hi, int at_shift);
	void widen();

	Rows rows_;
	int shift_ = 0;
	// The buckets in use, across every row; none while !placed_.
	bool placed_ = false;
	long long lo_ = 0, hi_ = 0;
	std::vector<Row> kept_; // in the order their keys first came
	std::unordered_map<std::string, size_t> index_;
	Row others_;			   // the keys past GRID_ROWS_KEPT
	std::vector<std::string> classes_; // at most GRID_CLASSES_KEPT
	// Every attempt added, placed or not.
	unsigned long long connected_ = 0, failed_ = 0, ended_ = 0;
	unsigned long long untimed_ = 0; // no time to place them by
	timespec first_{}, last_{};	 // the earliest and latest start
};
