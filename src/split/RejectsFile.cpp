#include "split/RejectsFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// True when name (in folderFd) is a regular file with another name in the folder
// otherFd: a hard link of one of that folder's files is that very file.
bool LinkedInto(int folderFd, const std::string& name, int otherFd) {
    struct stat file {};
    if (::fstatat(folderFd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode) || file.st_nlink < 2)
        return false;
    const int fd = ::openat(otherFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const folder = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!folder) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool linked = false;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat other {};
        if (::fstatat(otherFd, entry->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 &&
            other.st_dev == file.st_dev && other.st_ino == file.st_ino) {
            linked = true;
            break;
        }
    }
    ::closedir(folder);
    return linked;
}

} // namespace

RejectsFile::~RejectsFile() {
    StopWritingThread();
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool RejectsFile::Open(const std::string& path, int outputFolderFd, const FileIdentity& list,
                       std::string_view lineEnd, const LockWait* wait) {
    m_list = list;
    m_lineEnd = lineEnd;
    m_wait = wait;
    for (std::size_t reason = 0; reason < kRejectReasons; ++reason) {
        const std::string_view word = RejectWord(static_cast<RejectReason>(reason));
        Prefix& prefix = m_prefixes[reason];
        static_assert(sizeof prefix.bytes > sizeof "not-a-regular-file\t");
        word.copy(prefix.bytes, sizeof prefix.bytes - 1);
        prefix.bytes[word.size()] = '\t';
        prefix.size = word.size() + 1;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto fail = [this](AppendResult result) {
        m_result = result;
        m_failed = true;
        return false;
    };
    if (m_name.empty())
        return fail({AppendStatus::OpenFailed, EISDIR});
    m_folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return fail({AppendStatus::OpenFailed, errno});
    // Its folder is the output folder: the file would be read as an output file by the
    // next run (and FILE.txt would be one of this run's).
    struct stat mine {};
    struct stat output {};
    if (outputFolderFd >= 0 && ::fstat(m_folderFd, &mine) == 0 &&
        ::fstat(outputFolderFd, &output) == 0 && mine.st_dev == output.st_dev &&
        mine.st_ino == output.st_ino)
        return fail({AppendStatus::Refused, 0, kInOutputFolder});
    // Nor may it be one of that folder's files under another name.
    if (outputFolderFd >= 0 && LinkedInto(m_folderFd, m_name, outputFolderFd))
        return fail({AppendStatus::Refused, 0, kInOutputFolder});
    // Both buffers are had now: telling a line must not ask for memory (the records of a
    // file lost at a write-out are told while their memory is given back).
    try {
        m_data = std::make_unique_for_overwrite<char[]>(kFlushBytes);
        m_spare = std::make_unique_for_overwrite<char[]>(kFlushBytes);
        m_worded = std::make_unique_for_overwrite<char[]>(kWriteBytes);
    } catch (const std::bad_alloc&) {
        return fail({AppendStatus::OpenFailed, ENOMEM});
    }
    m_capacity = m_spareCapacity = kFlushBytes;
    m_wordedCapacity = kWriteBytes;
    // Made (or checked) now, on this thread, so a file that cannot be written ends the job
    // before the list is read.
    const AppendResult made = WriteOut(nullptr, 0);
    return made.status == AppendStatus::Written || fail(made);
}

bool RejectsFile::MakeRoom(std::size_t bytes) {
    if (m_failed)
        return false;
    if (m_size > 0)
        HandOver();
    if (m_failed)
        return false;
    if (bytes > m_capacity) {
        // A line longer than the buffer: a buffer of its own size, kept for the next.
        m_data.reset();
        m_capacity = 0;
        m_data = std::make_unique_for_overwrite<char[]>(bytes);
        m_capacity = bytes;
    }
    return true;
}

void RejectsFile::HandOver() {
    WaitWritten();
    if (m_failed)
        return;
    std::swap(m_data, m_spare);
    std::swap(m_capacity, m_spareCapacity);
    m_spareSize = m_size;
    m_size = 0;
    if (!m_writing.joinable()) {
        try {
            m_writing = std::thread(&RejectsFile::WritingLoop, this);
        } catch (const std::exception&) { // std::system_error, or std::bad_alloc
            // No second thread to be had: the lines are written here, as they come.
            const AppendResult result = TryWriteOut(m_spare.get(), m_spareSize);
            if (result.status != AppendStatus::Written) {
                m_result = result;
                m_failed = true;
            }
            return;
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_handed = true;
    }
    m_wake.notify_one();
}

void RejectsFile::WaitWritten() {
    if (!m_writing.joinable())
        return;
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return !m_handed; });
    if (m_written.status != AppendStatus::Written && !m_failed) {
        m_result = m_written;
        m_failed = true;
    }
}

bool RejectsFile::Flush() {
    if (m_failed)
        return false;
    if (m_size > 0)
        HandOver();
    WaitWritten();
    return !m_failed;
}

AppendResult RejectsFile::WriteOut(const char* lines, std::size_t size) {
    OutputFile file;
    AppendResult result =
        file.Open(m_folderFd, m_name.c_str(), m_list, m_knownEnd, m_lineEnd, m_wait);
    // Worded a piece at a time, each appended whole: a failed append is cut back to the
    // end of the piece before it, so the file holds whole lines only.
    std::size_t worded = 0;
    const auto append = [&] {
        if (worded > 0 && result.status == AppendStatus::Written)
            result = file.Append(std::string_view(m_worded.get(), worded));
        worded = 0;
    };
    for (std::size_t at = 0; at < size && result.status == AppendStatus::Written;) {
        std::uint64_t header[2];
        std::memcpy(header, lines + at, kHeaderBytes);
        const auto lineNumber = static_cast<std::int64_t>(header[0]);
        const std::size_t length = header[1] >> 8;
        const Prefix& prefix = m_prefixes[header[1] & 0xff];
        const std::size_t most = sizeof prefix.bytes + 21 + length + m_lineEnd.size();
        if (most > m_wordedCapacity - worded) {
            append();
            if (most > m_wordedCapacity) {
                // A line longer than the buffer: a buffer of its size, for this write-out.
                m_worded.reset();
                m_wordedCapacity = 0;
                const std::size_t capacity = std::max(most, kWriteBytes);
                m_worded = std::make_unique_for_overwrite<char[]>(capacity);
                m_wordedCapacity = capacity;
            }
        }
        char* out = m_worded.get() + worded;
        std::memcpy(out, prefix.bytes, sizeof prefix.bytes); // the array is padded
        out += prefix.size;
        out = std::to_chars(out, out + 20, lineNumber).ptr;
        *out++ = '\t';
        std::memcpy(out, lines + at + kHeaderBytes, length);
        out += length;
        std::memcpy(out, m_lineEnd.data(), m_lineEnd.size());
        out += m_lineEnd.size();
        worded = static_cast<std::size_t>(out - m_worded.get());
        at += kHeaderBytes + length;
    }
    append();
    if (m_wordedCapacity > kWriteBytes) {
        // A long line's buffer is not kept: the next write-out has a buffer made anew.
        m_worded.reset();
        m_wordedCapacity = 0;
    }
    const AppendResult closed = file.Close();
    if (result.status == AppendStatus::Written)
        result = closed;
    m_knownEnd = result.status == AppendStatus::Written ? file.End() : kEndUnknown;
    return result;
}

AppendResult RejectsFile::TryWriteOut(const char* lines, std::size_t size) {
    try {
        return WriteOut(lines, size);
    } catch (const std::bad_alloc&) {
        // The lock wait's notice, or the buffer of a long line: the lines appended before
        // are whole, and nothing more is written.
        m_knownEnd = kEndUnknown;
        return {AppendStatus::WriteFailed, ENOMEM};
    }
}

void RejectsFile::WritingLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_handed || m_quit; });
        if (!m_handed)
            return;
        lock.unlock();
        // After a failure nothing more is written: the file keeps whole lines, and the
        // job reports the failure when it ends.
        if (m_written.status == AppendStatus::Written)
            m_written = TryWriteOut(m_spare.get(), m_spareSize);
        lock.lock();
        m_handed = false;
        m_done.notify_one();
    }
}

void RejectsFile::StopWritingThread() {
    if (!m_writing.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_writing.join(); // a buffer handed over is written first
}

std::string RejectsFile::Reason() const {
    return DescribeAppendFailure(m_result);
}

} // namespace tarnwick
