#include "split/ResumeTracker.h"

#include "platform/RecordAppender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// A file's bytes are read in pieces that grow with it: the many small files cost little
// memory, the few big ones few reads.
constexpr std::size_t kFirstRead = 1 << 10;
constexpr std::size_t kLargestRead = 64 << 10;

enum class Compared { Equal, Ended, Differs };

} // namespace

ResumeTracker::ResumeTracker(ResumeJournal& journal, const JournalState* resumed, int folderFd,
                             std::string lineEnd, std::string header)
    : m_journal(journal), m_folderFd(folderFd), m_lineEnd(std::move(lineEnd)),
      m_header(std::move(header)), m_resuming(resumed != nullptr) {
    if (!resumed)
        return;
    m_resumedFiles = resumed->files;
    m_nextNumber = static_cast<std::uint32_t>(m_resumedFiles.size());
    for (std::uint32_t number = 0; number < m_resumedFiles.size(); ++number) {
        if (!m_resumedFiles[number].name.empty())
            m_resumedNumbers.emplace(m_resumedFiles[number].name, number);
    }
}

void ResumeTracker::LookUp(FileState& file, const std::string& name) {
    file.lookedUp = true;
    file.done = true;
    const auto found = m_resumedNumbers.find(name);
    if (found == m_resumedNumbers.end())
        return; // not written by the journal's runs: nothing to compare
    const JournalState::File& known = m_resumedFiles[found->second];
    file.number = found->second;
    const std::int64_t base = known.checkpointSize >= 0 ? known.checkpointSize : known.touchSize;
    struct stat status {};
    if (::fstatat(m_folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_size <= base)
        return;
    file.position = base;
    file.tailEnd = status.st_size;
    file.done = false;
    // A file first written after the last checkpoint: its first record followed what its
    // opening added, the header in a file found empty or the line end a file lacked.
    if (known.checkpointSize < 0) {
        if (base == 0) {
            file.framing = m_header;
        } else {
            char last = '\n';
            const int fd = ::openat(m_folderFd, name.c_str(),
                                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
            if (fd < 0 || ::pread(fd, &last, 1, base - 1) != 1)
                file.done = true;
            if (fd >= 0)
                ::close(fd);
            if (last != '\n')
                file.framing = last == '\r' ? std::string("\n") : m_lineEnd;
        }
    }
}

bool ResumeTracker::Fill(FileState& file, const std::string& name) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
        file.tailEnd - file.position,
        static_cast<std::int64_t>(std::clamp(file.buffer.size() * 2, kFirstRead, kLargestRead))));
    if (want == 0)
        return false;
    const int fd = ::openat(m_folderFd, name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    file.buffer.resize(want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t read = ::pread(fd, file.buffer.data() + got, want - got,
                                     file.position + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    ::close(fd);
    file.buffer.resize(got);
    file.bufferAt = file.position;
    // Bytes that went away (a file cut shorter by hand) end the comparing.
    if (got < want)
        file.tailEnd = file.position + static_cast<std::int64_t>(got);
    return got > 0;
}

ResumeTracker::Found ResumeTracker::CheckSlow(std::uint32_t id, const std::string& name,
                                              std::string_view line) {
    FileState& file = State(id);
    if (!file.lookedUp)
        LookUp(file, name);
    if (file.done)
        return Found::New;
    const std::string_view pieces[] = {file.framing, line, m_lineEnd};
    std::size_t have = 0;
    Compared compared = Compared::Equal;
    for (const std::string_view piece : pieces) {
        std::size_t same = 0;
        // Compares piece with the file's bytes from the position on.
        while (same < piece.size()) {
            if (file.position >= file.tailEnd) {
                compared = Compared::Ended;
                break;
            }
            const std::int64_t offset = file.position - file.bufferAt;
            if (offset < 0 || offset >= static_cast<std::int64_t>(file.buffer.size())) {
                if (!Fill(file, name)) {
                    compared = Compared::Ended;
                    break;
                }
                continue;
            }
            const char* bytes = file.buffer.data() + offset;
            const std::size_t count = std::min(
                piece.size() - same, file.buffer.size() - static_cast<std::size_t>(offset));
            const auto mismatch = std::mismatch(bytes, bytes + count, piece.data() + same);
            const std::size_t equal = static_cast<std::size_t>(mismatch.first - bytes);
            same += equal;
            file.position += static_cast<std::int64_t>(equal);
            if (equal < count) {
                compared = Compared::Differs;
                break;
            }
        }
        have += same;
        if (compared != Compared::Equal)
            break;
    }
    if (compared == Compared::Equal) {
        file.framing.clear();
        // The file's records of the lines read so far end here: the next checkpoint says
        // so, or a run resumed from it would take them for later lines' and write those
        // again.
        file.end = file.position;
        if (!file.changed) {
            file.changed = true;
            m_changed.push_back(id);
        }
        if (file.position >= file.tailEnd) {
            file.done = true;
            file.buffer = {};
        }
        return Found::Present;
    }
    file.done = true;
    file.buffer = {};
    // Another writer's bytes, or nothing of this record: written as any record is. A record
    // (or what went before it) cut short at the file's end gets the rest.
    if (compared == Compared::Differs || have == 0 || have == file.framing.size())
        return Found::New;
    m_rest.clear();
    for (const std::string_view piece : pieces)
        m_rest.append(piece);
    m_rest.erase(0, have);
    m_tornEnd = file.tailEnd;
    return Found::Torn;
}

bool ResumeTracker::BegunAfterCheckpoint(const std::string& name) const {
    const auto found = m_resumedNumbers.find(name);
    if (found == m_resumedNumbers.end()) {
        struct stat status {};
        return ::fstatat(m_folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(status.st_mode) && status.st_size == 0;
    }
    const JournalState::File& file = m_resumedFiles[found->second];
    return file.checkpointSize < 0 && file.touchSize == 0;
}

void ResumeTracker::Opened(std::uint32_t id, const std::string& name, std::int64_t sizeAtOpen) {
    FileState& file = State(id);
    if (m_resuming && !file.lookedUp)
        LookUp(file, name);
    if (file.number >= 0)
        return;
    file.number = m_nextNumber++;
    const JournalTouch touch{static_cast<std::uint32_t>(file.number), sizeAtOpen, name};
    m_journal.Touch({&touch, 1});
}

std::int64_t ResumeTracker::TouchNumber(std::uint32_t id, const std::string& name) {
    FileState& file = State(id);
    if (m_resuming && !file.lookedUp)
        LookUp(file, name);
    if (file.number >= 0)
        return -1;
    file.number = m_nextNumber++;
    return file.number;
}

void ResumeTracker::Checkpoint(std::int64_t lines, std::int64_t offset,
                               std::int64_t physicalLines) {
    m_sizes.clear();
    for (const std::uint32_t id : m_changed) {
        FileState& file = m_files[id];
        file.changed = false;
        // A file whose end the writer does not know keeps the size it had before.
        if (file.number >= 0 && file.end >= 0)
            m_sizes.emplace_back(static_cast<std::uint32_t>(file.number), file.end);
    }
    m_changed.clear();
    m_journal.Checkpoint(lines, offset, physicalLines, m_sizes);
}

} // namespace tarnwick
