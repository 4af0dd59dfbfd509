// Stands in for flock as a file system without locks answers it (some network and FUSE
// file systems): every call fails with ENOLCK. Loaded into tarnwick-split by LD_PRELOAD.
#include <cerrno>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
