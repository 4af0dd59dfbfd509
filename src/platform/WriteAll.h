// Writing a whole gather list to a descriptor: the loop every writer needs around write
// and writev, which may stop short (a signal, a pipe, a file near its size limit).
#pragma once

#include <cstddef>
#include <sys/uio.h>

namespace tarnwick {

// Writes every byte of iov[0..count), going on after a partial write and retrying after
// EINTR; one part goes out with write, several with writev (IOV_MAX at a time). Returns 0,
// or the errno of the write that failed (ENOSPC for one that wrote nothing); done tells
// how many bytes went out either way. iov is moved along as bytes go out: hand it a copy
// to keep.
int WriteAll(int fd, iovec* iov, std::size_t count, std::size_t& done);

} // namespace tarnwick
