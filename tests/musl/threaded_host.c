/*
 * A threaded host in C, built against a C library other than glibc: a
 * thread for each file named but the last, each replaying its lines through
 * EVENT; the last file is replayed by a child forked while the threads are
 * in the middle of their reports, on a connection of its own.
 *
 * usage: threaded_host FILE... CHILD_FILE
 */
#define _POSIX_C_SOURCE 200809L

#include "wifi_log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_THREADS = 64 };

/* The system log of this host: there is no liblog for this C library. */
__attribute__((visibility("default"))) int __android_log_print(int prio,
							       const char *tag,
							       const char *fmt,
							       ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "%d %s: ", prio, tag);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	return 1;
}

static void replay(const char *path)
{
	FILE *in = fopen(path, "r");
	if (in == NULL) {
		perror(path);
		exit(1);
	}
	char line[1024];
	while (fgets(line, sizeof line, in) != NULL) {
		line[strcspn(line, "\r\n")] = '\0';
		EVENT(line, 0);
	}
	fclose(in);
}

static void *replay_thread(void *path)
{
	replay(path);
	return NULL;
}

int main(int argc, char **argv)
{
	const int threads = argc - 2;
	if (threads < 1 || threads > MAX_THREADS) {
		fprintf(stderr, "usage: %s FILE... CHILD_FILE\n", argv[0]);
		return 2;
	}
	pthread_t t[MAX_THREADS];
	for (int i = 0; i < threads; ++i)
		if (pthread_create(&t[i], NULL, replay_thread, argv[1 + i]) !=
		    0)
			return 1;

	const struct timespec pause = {0, 20 * 1000 * 1000};
	nanosleep(&pause, NULL); /* the threads are reporting by now */
	const pid_t child = fork();
	if (child < 0)
		return 1;
	if (child == 0) {
		replay(argv[argc - 1]);
		_exit(0);
	}

	for (int i = 0; i < threads; ++i)
		pthread_join(t[i], NULL);
	int status;
	if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
	    WEXITSTATUS(status) != 0)
		return 1;
	return 0;
}
