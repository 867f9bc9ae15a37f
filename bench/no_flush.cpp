// Preloaded into a program (LD_PRELOAD) to turn every way it may flush to
// the disk into a no-op, so that bench_flush.sh can measure what flushing
// costs. How many calls it took is written to $NO_FLUSH_COUNT at exit, so
// that the benchmark knows it stood in for what the program really calls.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<long> calls{0};

__attribute__((destructor)) void say_count() {
    const char* file = getenv("NO_FLUSH_COUNT");
    if (!file || !*file) return;
    FILE* f = fopen(file, "w");
    if (!f) return;
    fprintf(f, "%ld\n", calls.load());
    fclose(f);
}
}  // namespace

extern "C" {
int fsync(int) { return ++calls, 0; }
int fdatasync(int) { return ++calls, 0; }
int syncfs(int) { return ++calls, 0; }
void sync() { ++calls; }
int sync_file_range(int, off_t, off_t, unsigned int) { return ++calls, 0; }
}
