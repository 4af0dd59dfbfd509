// Writing a gather list whole: through short writes and signals, and past IOV_MAX parts.
#include "platform/WriteAll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarnwick;

namespace {

std::string ReadAll(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}

// A pipe takes at most its buffer per write: every write but the last is a short one.
// Parts of every size, empty ones among them, more of them than one writev may take.
TEST(WriteAll, ShortWritesAndManyPartsComeOutWholeAndInOrder) {
    std::vector<std::string> pieces;
    std::string expected;
    for (int i = 0; i < IOV_MAX + 300; ++i) {
        pieces.push_back(std::string(static_cast<std::size_t>(i % 7 == 0 ? 0 : i % 300),
                                     static_cast<char>('a' + i % 26)));
        expected += pieces.back();
    }
    pieces.push_back(std::string(200000, 'z')); // larger than the pipe's buffer alone
    expected += pieces.back();
    std::vector<iovec> iov;
    for (std::string& piece : pieces)
        iov.push_back({piece.data(), piece.size()});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    std::thread reader([&] { got = ReadAll(fds[0]); });
    std::size_t done = 0;
    EXPECT_EQ(WriteAll(fds[1], iov.data(), iov.size(), done), 0);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(done, expected.size());
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
}

// A failure part-way says why and how much went out before it.
TEST(WriteAll, FailureTellsTheErrorAndTheBytesWritten) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto* previous = std::signal(SIGPIPE, SIG_IGN);
    std::string bytes = "abc";
    iovec iov{bytes.data(), bytes.size()};
    std::size_t done = 99;
    EXPECT_EQ(WriteAll(fds[1], &iov, 1, done), EPIPE);
    EXPECT_EQ(done, 0u);
    std::signal(SIGPIPE, previous);
    ::close(fds[1]);
    // Nothing to write is done at once.
    EXPECT_EQ(WriteAll(-1, nullptr, 0, done), 0);
    EXPECT_EQ(done, 0u);
}

} // namespace
