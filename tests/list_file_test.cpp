// The list files: copying the default over the working copy and loading it.
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the entries of /proc/self/fd, among them "." and ".." and the descriptor opendir itself
// holds. The number means something only when compared with another call's.
int open_descriptors()
{
	int n = 0;
	DIR *d = opendir("/proc/self/fd");
	while (readdir(d) != nullptr)
		++n;
	closedir(d);
	return n;
}

// A fresh directory of its own for each test, so these run in parallel.
class ListFiles : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the chosen name over the X's, so this must be a writable array.
		char tmpl[] = "/tmp/wifilog-list-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
	}
	void TearDown() override { std::filesystem::remove_all(dir_); }
	std::string path(const char *name) const { return dir_ + "/" + name; }

	std::string dir_;
};

// The letters repeat every 23 bytes, which does not divide 200, so a 200-byte chunk lost, doubled
// or misplaced shifts them and the comparison fails.
std::string pattern(size_t n)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>('a' + i % 23);
	return s;
}

TEST_F(ListFiles, CopyReplacesTheDestinationWhateverItsSize)
{
	// The sizes fall on both sides of one 200-byte chunk; 450 is two chunks and a rest of 50, and
	// 30000 exceeds WIFI_LIST_MAX, which does not limit a copy.
	for (size_t size : {0, 1, 199, 200, 201, 450, 30000}) {
		const std::string content = pattern(size);
		write_file(path("src"), content);
		write_file(path("dst"), std::string(40000, 'o')); // to truncate
		EXPECT_EQ(create_file(path("dst").c_str(), path("src").c_str()),
			  0);
		EXPECT_EQ(read_file(path("dst")), content) << size << " bytes";
	}
}

TEST_F(ListFiles, CopyCreatesTheDestinationWithMode0666UnderUmask)
{
	write_file(path("src"), "^A^");
	// The umask belongs to the whole process, so it is fixed for the call and put back at once:
	// 0666 without 022 gives 0644.
	mode_t old = umask(022);
	EXPECT_EQ(create_file(path("dst").c_str(), path("src").c_str()), 0);
	umask(old);
	struct stat st;
	ASSERT_EQ(stat(path("dst").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ListFiles, CopyFromMissingSourceLeavesDestinationAlone)
{
	write_file(path("dst"), "keep");
	EXPECT_EQ(create_file(path("dst").c_str(), path("nothing").c_str()),
		  -1);
	EXPECT_EQ(read_file(path("dst")), "keep");

	// With no destination beforehand, a failed copy must not leave an empty one behind.
	EXPECT_EQ(create_file(path("new").c_str(), path("nothing").c_str()),
		  -1);
	EXPECT_FALSE(file_exists(path("new")));
}

TEST_F(ListFiles, CopyToUnopenableDestinationFailsWithoutLeaks)
{
	write_file(path("src"), "^A^");
	write_file(path("file"), "");
	const int before = open_descriptors();
	// A missing directory, and a regular file where a directory should be.
	EXPECT_EQ(create_file(path("no/dst").c_str(), path("src").c_str()), -1);
	EXPECT_EQ(create_file(path("file/dst").c_str(), path("src").c_str()),
		  -1);
	EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ListFiles, CopyWhoseWritesFailStillSucceeds)
{
	write_file(path("src"), "^A^B^");
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full";
	// /dev/full opens normally but fails writes with ENOSPC. The result is still 0, so a caller
	// cannot tell a cut copy by it.
	EXPECT_EQ(create_file("/dev/full", path("src").c_str()), 0);
}

TEST_F(ListFiles, CopyOfADirectoryFailsOnItsFirstRead)
{
	EXPECT_EQ(create_file(path("dst").c_str(), dir_.c_str()), -1);
}

TEST_F(ListFiles, ReadMissingFileFails)
{
	char buf[WIFI_LIST_MAX];
	EXPECT_EQ(read_event(path("nothing").c_str(), buf, 0), -1);
}

TEST_F(ListFiles, ReadLoadsAtMostTheLimitAtTheOffset)
{
	struct Case {
		size_t size;
		int offset;
		int want;
	};
	// The limit counts bytes loaded, not the end of the buffer: 30000 bytes at offset 4 fill up to
	// 4 + WIFI_LIST_MAX, so the caller must provide that much room.
	for (Case c :
	     {Case{0, 0, 0}, Case{17, 0, 17}, Case{450, 3, 450},
	      Case{WIFI_LIST_MAX, 0, WIFI_LIST_MAX},
	      Case{30000, 0, WIFI_LIST_MAX}, Case{30000, 4, WIFI_LIST_MAX}}) {
		const std::string content = pattern(c.size);
		write_file(path("list"), content);
		// pattern() yields only 'a' to 'w', so a '#' still in place proves the byte was not
		// written.
		std::string buf(WIFI_LIST_MAX + 64, '#');
		EXPECT_EQ(read_event(path("list").c_str(), &buf[0], c.offset),
			  c.want);
		const size_t loaded = static_cast<size_t>(c.want);
		EXPECT_EQ(buf.substr(0, c.offset), std::string(c.offset, '#'));
		EXPECT_EQ(buf.substr(c.offset, loaded),
			  content.substr(0, loaded));
		// Nothing past the loaded bytes is touched: no terminator added.
		const size_t rest = c.offset + loaded;
		EXPECT_EQ(buf.substr(rest), std::string(buf.size() - rest, '#'))
			<< c.size << " bytes at offset " << c.offset;
	}
}

TEST_F(ListFiles, LoadedListIsAlwaysTerminated)
{
	write_file(path("list"), std::string(30000, '^'));
	// read_event adds no NUL, so the end of a full list comes from the zeroes set here.
	memset(Logevent, 0, sizeof Logevent);
	ASSERT_EQ(read_event(path("list").c_str(), Logevent, 0), WIFI_LIST_MAX);
	EXPECT_EQ(strnlen(Logevent, sizeof Logevent), size_t{WIFI_LIST_MAX});
}

} // namespace
