#include "capture.h"

#include "failure.h"
#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The encoder's bytes are only queued in the sink, which writes them as
// the file takes them.
void queue_bytes(void *sink, const char *bytes, size_t n)
{
	static_cast<Sink *>(sink)->append(bytes, n);
}

std::string rotated_name(const std::string &path, unsigned i)
{
	return i == 0 ? path : path + "." + std::to_string(i);
}

// The whole records in a file's first bytes.
unsigned long long whole_records(unsigned long long bytes)
{
	return bytes < CAPTURE_FILE_HEADER
		       ? 0
		       : (bytes - CAPTURE_FILE_HEADER) / CAPTURE_RECORD;
}

bool same_file(const struct stat &a, const struct stat &b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What stands at path, as a refusal names it.
std::string kind_at(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return "something";
	if (S_ISLNK(st.st_mode))
		return "a symbolic link";
	if (S_ISFIFO(st.st_mode))
		return "a FIFO";
	if (S_ISDIR(st.st_mode))
		return "a directory";
	if (S_ISSOCK(st.st_mode))
		return "a socket";
	if (S_ISREG(st.st_mode))
		return "another file";
	return "a device";
}

// A rotation's refusal of what was put at path in place of its file.
std::string replaced(const std::string &path)
{
	return "cannot rotate capture " + path + ": " + kind_at(path) +
	       " was put in its place, and is left as it is";
}

std::string not_moved(const std::string &path, const std::string &from,
		      const std::string &to, int err)
{
	return "cannot rotate capture " + path + ": cannot move " + from +
	       " to " + to + ": " + error_text(err);
}

} // namespace

Capture::Capture(const std::string &path, unsigned long long rotate_size,
		 unsigned rotate_count)
	: path_(path),
	  name_(capture_on_standard_output(path) ? "on standard output" : path),
	  rotate_size_(rotate_size), rotate_count_(rotate_count), encoder_(path)
{
	open_first();
	// The file header now: a capture that cannot take it fails before
	// the daemon serves (a FIFO's reader may take it later), and leaves
	// no part of a header behind.
	if (!sink_.write_ready()) {
		const std::string why = "cannot write capture " + name_ + ": " +
					error_text(errno);
		const std::string settled = give_up();
		throw Failure(settled.empty() ? why : why + "; " + settled);
	}
}

Capture::~Capture()
{
	close_file();
}

// The first file, as the user named it: made anew, or whatever stands
// there (a FIFO is a capture target; it waits here for its reader, and a
// stop signal ends the wait). Standard output is taken on a descriptor of
// the capture's own.
void Capture::open_first()
{
	const int fd = on_standard_output()
			       ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)
			       : open(path_.c_str(),
				      O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0 && errno == EINTR)
		throw Failure("stopped while capture " + name_ +
			      " waited for a reader");
	if (fd < 0)
		throw Failure("cannot open capture " + name_ + ": " +
			      error_text(errno));
	struct stat st;
	if (fstat(fd, &st) != 0)
		throw Failure("cannot use capture " + name_ + ": " +
			      error_text(errno));
	if (rotate_size_ > 0 && !S_ISREG(st.st_mode))
		throw Failure("cannot rotate capture " + path_ +
			      ": it is not a regular file");
	if (S_ISREG(st.st_mode) && !on_standard_output()) {
		lock_file(fd);
		if (ftruncate(fd, 0) != 0)
			throw Failure("cannot start capture " + path_ +
				      " anew: " + error_text(errno));
	}
	start_file(fd);
}

// One daemon a capture file, as one a socket name: another daemon's
// capture is never truncated or written over. The lock goes with the
// descriptor.
void Capture::lock_file(int fd)
{
	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		return;
	if (errno == EWOULDBLOCK)
		throw Failure("another wifi_logd writes capture " + path_);
	throw Failure("cannot lock capture " + path_ + ": " +
		      error_text(errno));
}

// A write that failed part-way (a full disk, a size limit) leaves the file
// ending inside a record: cut it back to its whole records, so that it
// reads to its end.
void Capture::cut_to_whole_records()
{
	struct stat st;
	if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
		return;
	const unsigned long long bytes = sink_.written();
	const unsigned long long whole =
		bytes < CAPTURE_FILE_HEADER
			? 0
			: CAPTURE_FILE_HEADER +
				  whole_records(bytes) * CAPTURE_RECORD;
	if (whole < bytes && ftruncate(fd_, static_cast<off_t>(whole)) != 0)
		say("cannot cut capture %s back to its last whole record: %s",
		    name_.c_str(), error_text(errno).c_str());
}

void Capture::start_file(int fd)
{
	fd_ = fd;
	sink_.attach(fd_);
	std::string why;
	if (!encoder_.start(queue_bytes, &sink_, &why))
		throw Failure("cannot start capture " + name_ + ": " + why);
	sink_.end_unit();
	file_records_ = 0;
}

// Whatever ends the file (a rotation, a failure, the daemon's exit on
// another output's failure) leaves it ending with a whole record.
void Capture::close_file()
{
	cut_to_whole_records();
	encoder_.stop();
	if (sink_.fd() != fd_ && sink_.fd() >= 0)
		close(sink_.fd());
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
	// The sink forgets the numbers closed (-1: attached to none): the
	// daemon serves on after a failed rotation, and a connection may
	// take one of them.
	sink_.attach(-1);
}

bool Capture::fail(const std::string &what)
{
	failure_ = what;
	return false;
}

void Capture::write_failed(int err)
{
	cut_to_whole_records();
	fail("cannot write capture " + name_ + ": " + error_text(err));
}

bool Capture::write_ready()
{
	if (sink_.write_ready())
		return true;
	write_failed(errno);
	return false;
}

// Writes the full file out (a regular file takes it all), moves the names
// on and starts path anew. Only the file this capture wrote moves on: what
// was put in its place since is refused, and left as it is.
bool Capture::rotate()
{
	if (!write_ready())
		return false;
	struct stat mine {};
	const bool known = fstat(fd_, &mine) == 0;
	const unsigned long long in_file = captured() - closed_records_;
	closed_records_ += in_file;
	close_file();
	struct stat now;
	if (lstat(path_.c_str(), &now) == 0 && !(known && same_file(now, mine)))
		return fail(replaced(path_));
	if (!move_names_on())
		return false;
	if (rotate_count_ == 1) {
		removed_records_ += in_file;
	} else {
		rotated_.push_front(in_file);
		moved_ = mine;
		moved_known_ = known;
	}
	return open_next();
}

// The oldest file kept, path.N-1, was just moved over: its records are
// gone.
void Capture::forget_oldest()
{
	if (rotated_.size() + 1 < rotate_count_)
		return; // there was none yet
	removed_records_ += rotated_.back();
	rotated_.pop_back();
}

// What stands at a rotated name that is no capture file (a directory, a
// FIFO, a link): "" when it is a regular file or nothing.
std::string Capture::not_a_capture_among_names() const
{
	for (unsigned i = 1; i < rotate_count_; ++i) {
		const std::string older = rotated_name(path_, i);
		struct stat st;
		if (lstat(older.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
			return "cannot rotate capture " + path_ + ": " + older +
			       " is " + kind_at(older) +
			       ", no capture file, and is left as it is";
	}
	return "";
}

// Moves each file one name on (path.N-1, the oldest, is replaced); with
// one file kept, path itself goes. Only capture files move: anything else
// at a name refuses the rotation before a file moves. A move that fails
// stops the others: those done stay done, and the oldest they moved over
// is counted gone.
bool Capture::move_names_on()
{
	const std::string refused = not_a_capture_among_names();
	if (!refused.empty())
		return fail(refused);
	if (rotate_count_ == 1) {
		if (unlink(path_.c_str()) != 0 && errno != ENOENT)
			return fail("cannot rotate capture " + path_ +
				    ": cannot remove it: " + error_text(errno));
		return true;
	}
	for (unsigned i = rotate_count_ - 1; i >= 1; --i) {
		const std::string from = rotated_name(path_, i - 1);
		const std::string to = rotated_name(path_, i);
		if (rename(from.c_str(), to.c_str()) == 0) {
			if (i == rotate_count_ - 1)
				forget_oldest();
		} else if (errno != ENOENT) {
			return fail(not_moved(path_, from, to, errno));
		}
	}
	return true;
}

// The next file, made anew: O_EXCL refuses whatever stands at path by now,
// a link or a FIFO too, without following or opening it, so nothing put
// there is truncated or waited on.
bool Capture::open_next()
{
	const int fd = open(path_.c_str(),
			    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd >= 0) {
		// A failure here stops the capture like any at a rotation;
		// the file, taken first, is then one that holds nothing.
		try {
			start_file(fd);
			lock_file(fd);
		} catch (const Failure &f) {
			return fail(f.what());
		}
		return true;
	}
	if (errno == EEXIST)
		return fail(replaced(path_));
	return fail("cannot rotate capture " + path_ +
		    ": cannot create it: " + error_text(errno));
}

bool Capture::add(const Record &r)
{
	if (rotate_size_ > 0 && file_records_ > 0 &&
	    CAPTURE_FILE_HEADER + (file_records_ + 1) * CAPTURE_RECORD >
		    rotate_size_ &&
	    !rotate())
		return false;
	encoder_.add(r);
	sink_.end_unit();
	++file_records_;
	return true;
}

// Whole records in the file open (those its sink wrote), and in those
// closed before it.
unsigned long long Capture::captured() const
{
	if (fd_ < 0)
		return closed_records_;
	return closed_records_ + whole_records(sink_.written());
}

unsigned long long Capture::kept() const
{
	return captured() - removed_records_;
}

std::string Capture::give_up()
{
	sink_.drop_pending();
	return settle_empty_path();
}

// Whether path, once the capture failed, holds none of its records: the
// file it writes, with no record written whole, or nothing at all where a
// rotation moved the file on and failed to make the next (one removed by
// someone else is left so).
bool Capture::holds_nothing_at_path() const
{
	struct stat at;
	if (lstat(path_.c_str(), &at) != 0)
		return errno == ENOENT && fd_ < 0;
	struct stat mine;
	return fd_ >= 0 && fstat(fd_, &mine) == 0 && S_ISREG(mine.st_mode) &&
	       same_file(at, mine) && whole_records(sink_.written()) == 0;
}

bool Capture::moved_file_at(const std::string &name) const
{
	struct stat at;
	return moved_known_ && lstat(name.c_str(), &at) == 0 &&
	       same_file(at, moved_);
}

// A failed capture leaves no file that reads as an empty capture (a
// file header alone decodes as one, as a daemon that received nothing
// leaves it): when path holds none of its records, the file the last
// rotation moved on is put back in its place, its newest records; with
// none to put back, the file it made is removed. What stands at path
// that this capture did not make is left as it is.
std::string Capture::settle_empty_path()
{
	if (on_standard_output() || !holds_nothing_at_path())
		return "";
	const std::string head = "capture " + path_ + ": ";
	const std::string before = rotated_name(path_, 1);
	std::string stays; // why the file before it stays where it is
	if (moved_file_at(before)) {
		if (rename(before.c_str(), path_.c_str()) == 0) {
			close_file();
			return head + before + " is put back in its place";
		}
		stays = before + " cannot be put back in its place (" +
			error_text(errno) + ")";
	}
	if (fd_ < 0) // nothing at path, and it stays so
		return stays.empty() ? "" : head + stays;
	if (!stays.empty())
		stays += "; ";
	if (unlink(path_.c_str()) != 0)
		return head + stays +
		       "it holds no frame, and cannot be removed: " +
		       error_text(errno);
	close_file();
	return head + stays +
	       "it held no frame, and is removed so that it does not read as "
	       "an empty capture";
}
