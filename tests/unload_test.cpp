// A host that loads the library with dlopen, reports, unloads it and then
// forks: the fork handlers the library installed at load must go with it.
// The binary does not link the library, so that dlclose can unload it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Unload, ForkAfterDlcloseRuns)
{
	void *lib = dlopen(WIFILOG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(lib, nullptr) << dlerror();
	auto event = reinterpret_cast<void (*)(const char *, int)>(
		dlsym(lib, "EVENT"));
	ASSERT_NE(event, nullptr);
	event("wlan0 CTRL-EVENT-CONNECTED - x", 1); // start-up, lock, a connect
	ASSERT_EQ(dlclose(lib), 0) << dlerror();
#ifdef __GLIBC__
	// glibc unloads a library nothing else holds; what follows tests a
	// fork with the library's code gone.
	ASSERT_EQ(dlopen(WIFILOG_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
		<< "the library stayed loaded";
#endif

	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
		_exit(0);
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
		<< "the child ended with status " << status;
}

} // namespace
