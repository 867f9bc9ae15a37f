// Preloaded into a program (LD_PRELOAD) to turn its flushes to the disk into
// no-ops, so that bench_flush.sh can measure what flushing costs.
#include <fcntl.h>

extern "C" {
int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
}
