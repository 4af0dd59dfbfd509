#include "platform/RecordAppender.h"

#include "platform/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

// The wait polls, so it can be given up: a blocking flock could only be left by a signal,
// and the desktop program's worker gets none.
int LockOutputFile(int fd, int operation, const LockWait* wait, bool& unlocked) {
    using Clock = std::chrono::steady_clock;
    // Short at first, for a writer that holds the lock for one record; then no longer
    // than a stop may be kept waiting.
    std::chrono::microseconds pause{50};
    constexpr std::chrono::microseconds kLongestPause{20000};
    Clock::time_point began{};
    bool told = false;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        // A file system without locks: append as every writer did before locks.
        if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) {
            unlocked = true;
            return 0;
        }
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        if (wait && wait->stop.stop_requested())
            return ECANCELED;
        const Clock::time_point now = Clock::now();
        if (began == Clock::time_point{})
            began = now;
        else if (!told && now - began >= kLockNotice) {
            told = true;
            if (wait && wait->waiting)
                wait->waiting();
        }
        // A stop ends the pause at once.
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait_for(lock, wait ? wait->stop : std::stop_token(), pause,
                                               [] { return false; });
        pause = std::min(pause * 2, kLongestPause);
    }
}

std::string DescribeAppendFailure(const AppendResult& result) {
    if (result.refusal)
        return result.refusal;
    return std::strerror(result.error);
}

OutputFile::~OutputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

AppendResult OutputFile::Open(int folderFd, const char* path, const FileIdentity& list,
                              std::int64_t knownEnd, std::string_view lineEnd, const LockWait* wait,
                              std::string_view header) {
    // O_NOFOLLOW: a link planted in the folder must not lead the records elsewhere.
    // O_NONBLOCK: a FIFO without a reader must not hold the split up; it is refused below.
    constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    m_endedLastLine = false;
    m_unlocked = false;
    m_end = kEndUnchecked;
    m_sizeAtOpen = -1;
    // The last line end is checked by reading the last byte; a file that grants writing
    // only goes unchecked.
    const bool check = knownEnd != kEndUnchecked;
    int fd = check ? ::openat(folderFd, path, kFlags | O_RDWR, 0666) : -1;
    bool readable = fd >= 0;
    if (fd < 0 && (!check || errno == EACCES))
        fd = ::openat(folderFd, path, kFlags | O_WRONLY, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return {AppendStatus::Refused, error, kRefusedLink};
        if (error == ENXIO) // a FIFO without a reader, a socket
            return {AppendStatus::Refused, error, kRefusedNotRegular};
        return {AppendStatus::OpenFailed, error};
    }
    m_fd = fd;
    // Locked before it is looked at: the size seen is then the size this append follows,
    // whatever another writer did before. Locking is harmless on what is refused below.
    AppendResult result;
    struct stat status {};
    if (const int error = LockOutputFile(fd, LOCK_EX, wait, m_unlocked))
        result = error == ECANCELED ? AppendResult{AppendStatus::Stopped, 0, kStoppedWaiting}
                                    : AppendResult{AppendStatus::OpenFailed, error};
    else if (::fstat(fd, &status) != 0)
        result = {AppendStatus::OpenFailed, errno};
    else if (!S_ISREG(status.st_mode))
        result = {AppendStatus::Refused, 0, kRefusedNotRegular};
    else if (list.Matches(status))
        result = {AppendStatus::Refused, 0, kRefusedTheList};
    else
        m_sizeAtOpen = status.st_size;
    m_onlyHeader = result.status == AppendStatus::Written && readable &&
                   HoldsOnlyHeader(m_fd, m_sizeAtOpen, header);
    if (result.status == AppendStatus::Written && readable)
        result = EndLastLine(status.st_size, knownEnd, lineEnd);
    if (result.status == AppendStatus::Written && !header.empty() && status.st_size == 0) {
        result = AppendToDescriptor(m_fd, header);
        if (result.status == AppendStatus::Written && m_end >= 0)
            m_end += static_cast<std::int64_t>(header.size());
    }
    if (result.status != AppendStatus::Written) {
        ::close(m_fd);
        m_fd = -1;
        m_end = kEndUnknown;
    }
    return result;
}

bool HoldsOnlyHeader(int fd, std::int64_t size, std::string_view header) {
    std::string_view row = header;
    if (row.ends_with('\n'))
        row.remove_suffix(row.ends_with("\r\n") ? 2 : 1);
    // The row, then nothing, a CR, an LF or a CR LF.
    const auto least = static_cast<std::int64_t>(row.size());
    if (row.empty() || size < least || size > least + 2)
        return false;
    std::string held(static_cast<std::size_t>(size), '\0');
    if (::pread(fd, held.data(), held.size(), 0) != size)
        return false;
    const std::string_view rest = std::string_view(held).substr(row.size());
    return held.starts_with(row) &&
           (rest.empty() || rest == "\r" || rest == "\n" || rest == "\r\n");
}

AppendResult OutputFile::EndLastLine(std::int64_t size, std::int64_t knownEnd,
                                     std::string_view lineEnd) {
    m_end = size;
    // Where this writer's own last write ended: nobody has written since.
    if (size == 0 || size == knownEnd)
        return {};
    char last = 0;
    const ssize_t read = ::pread(m_fd, &last, 1, size - 1);
    if (read < 0)
        return {AppendStatus::WriteFailed, errno};
    if (read == 0 || last == '\n')
        return {};
    // A lone CR is the start of a CR LF: its LF completes the line.
    if (last == '\r')
        lineEnd = "\n";
    AppendResult result = AppendToDescriptor(m_fd, lineEnd);
    m_endedLastLine = result.status == AppendStatus::Written;
    if (m_endedLastLine)
        m_end += static_cast<std::int64_t>(lineEnd.size());
    return result;
}

AppendResult OutputFile::Append(std::string_view bytes, std::string_view tail) {
    const AppendResult result = AppendToDescriptor(m_fd, bytes, tail);
    if (result.status != AppendStatus::Written)
        m_end = kEndUnknown;
    else if (m_end >= 0)
        m_end += static_cast<std::int64_t>(bytes.size() + tail.size());
    return result;
}

AppendResult OutputFile::Close() {
    if (m_fd < 0)
        return {};
    const int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0)
        return {AppendStatus::WriteFailed, errno};
    return {};
}

AppendResult AppendToDescriptor(int fd, std::string_view bytes, std::string_view tail) {
    // Both parts in one writev where the system allows: a long line is not copied just to
    // put its line end behind it.
    iovec parts[2] = {{const_cast<char*>(bytes.data()), bytes.size()},
                      {const_cast<char*>(tail.data()), tail.size()}};
    std::size_t done = 0;
    const int error = WriteAll(fd, parts, tail.empty() ? 1 : 2, done);
    if (error == 0)
        return {};
    if (done > 0) {
        // With O_APPEND the offset sits right behind the bytes just written.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(done))
            (void)::ftruncate(fd, end - static_cast<off_t>(done));
    }
    return {AppendStatus::WriteFailed, error};
}

AppendResult AppendRecord(const std::string& path, std::string_view bytes,
                          const FileIdentity& list) {
    OutputFile file;
    AppendResult result = file.Open(AT_FDCWD, path.c_str(), list);
    if (result.status == AppendStatus::Written)
        result = file.Append(bytes);
    const AppendResult closed = file.Close();
    return result.status == AppendStatus::Written ? closed : result;
}

AppendResult ProbeOutputFile(int folderFd, const char* path, const FileIdentity& list) {
    struct stat status {};
    if (::fstatat(folderFd, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {}; // missing: it would be made; anything else shows only when it is opened
    if (S_ISLNK(status.st_mode))
        return {AppendStatus::Refused, ELOOP, kRefusedLink};
    if (!S_ISREG(status.st_mode))
        return {AppendStatus::Refused, 0, kRefusedNotRegular};
    if (list.Matches(status))
        return {AppendStatus::Refused, 0, kRefusedTheList};
    return {};
}

namespace {

// Whether the file at fd starts with header followed by its line end (or by nothing).
bool StartsWithHeader(int fd, std::string_view header, std::int64_t size) {
    if (size < static_cast<std::int64_t>(header.size()))
        return false;
    std::string start(std::min<std::size_t>(header.size() + 2, static_cast<std::size_t>(size)),
                      '\0');
    std::size_t got = 0;
    while (got < start.size()) {
        const ssize_t read =
            ::pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        got += static_cast<std::size_t>(read);
    }
    const std::string_view rest = std::string_view(start).substr(header.size());
    return std::string_view(start).starts_with(header) &&
           (rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n") ||
            (rest == "\r" && size == static_cast<std::int64_t>(start.size())));
}

// Counts into records the rows that end in bytes, a row ending at an LF unless rowGoesOn
// says it goes on; row carries a row's start (or a line's) from one call to the next.
void CountRows(std::string_view bytes, const std::function<bool(std::string_view)>& rowGoesOn,
               std::string& row, std::int64_t& records) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            row.append(bytes); // the line goes on in the next bytes
            return;
        }
        row.append(bytes.substr(0, lf + 1));
        bytes.remove_prefix(lf + 1);
        if (rowGoesOn(row))
            continue;
        ++records;
        row.clear();
    }
}

} // namespace

RecordTally CountOutputRecords(int folderFd, const char* path, const FileIdentity& list,
                               std::string_view header, std::int64_t byteLimit,
                               const LockWait* wait,
                               const std::function<bool(std::string_view)>& rowGoesOn) {
    RecordTally tally;
    // As OutputFile::Open, but never made: a missing file holds nothing.
    const int fd =
        ::openat(folderFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            tally.missing = true;
        else if (error == ELOOP)
            tally.opened = {AppendStatus::Refused, error, kRefusedLink};
        else if (error == ENXIO)
            tally.opened = {AppendStatus::Refused, error, kRefusedNotRegular};
        else
            tally.opened = {AppendStatus::OpenFailed, error};
        return tally;
    }
    bool unlocked = false;
    struct stat status {};
    if (const int error = LockOutputFile(fd, LOCK_SH, wait, unlocked))
        tally.opened = error == ECANCELED ? AppendResult{AppendStatus::Stopped, 0, kStoppedWaiting}
                                          : AppendResult{AppendStatus::OpenFailed, error};
    else if (::fstat(fd, &status) != 0)
        tally.opened = {AppendStatus::OpenFailed, errno};
    else if (!S_ISREG(status.st_mode))
        tally.opened = {AppendStatus::Refused, 0, kRefusedNotRegular};
    else if (list.Matches(status))
        tally.opened = {AppendStatus::Refused, 0, kRefusedTheList};
    if (tally.opened.status != AppendStatus::Written) {
        ::close(fd);
        return tally;
    }
    const std::int64_t size =
        byteLimit >= 0 ? std::min<std::int64_t>(byteLimit, status.st_size) : status.st_size;
    std::string buffer(std::min<std::int64_t>(size, std::int64_t{1} << 18), '\0');
    std::int64_t offset = 0;
    char last = '\n';
    std::string row; // with rowGoesOn: the row so far, when it goes on past a line end
    while (offset < size) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size - offset, static_cast<std::int64_t>(buffer.size())));
        const ssize_t read = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            tally.opened = {AppendStatus::OpenFailed, errno};
            break;
        }
        if (read == 0) // cut short meanwhile: what is there is all
            break;
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(read));
        // A UTF-8 byte order mark before the first row is no part of it (nor of its quotes).
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (rowGoesOn && offset == 0 && bytes.starts_with(kBom))
            CountRows(bytes.substr(kBom.size()), rowGoesOn, row, tally.records);
        else if (rowGoesOn)
            CountRows(bytes, rowGoesOn, row, tally.records);
        else
            tally.records += std::count(bytes.begin(), bytes.end(), '\n');
        last = bytes.back();
        offset += read;
    }
    if (tally.opened.status == AppendStatus::Written) {
        if (last != '\n' || !row.empty())
            ++tally.records; // it gets its line end before the next record
        // A header row is one record less; counted by lines, as many as its lines.
        if (!header.empty() && StartsWithHeader(fd, header, offset))
            tally.records -= rowGoesOn ? 1 : 1 + std::count(header.begin(), header.end(), '\n');
        tally.records = std::max<std::int64_t>(tally.records, 0);
    }
    ::close(fd);
    return tally;
}

} // namespace tarnwick
