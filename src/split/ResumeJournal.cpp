/*
 * Keeps an append-only journal beside the output that lets a later run take up a split where an
 * earlier one ended. Create writes a new journal under a temporary name and renames it into place;
 * Open locks an existing one and replays its entries into a JournalState, up to the first that is
 * torn or damaged. Touch, Checkpoint and Finished build payloads that Append frames with a length
 * and a checksum, in the layout Open reads back. The lock on m_fd lasts until the descriptor is
 * closed, and CutTornTail has to run between Open and the first append. The fingerprints identify
 * the list and the options a journal was written for.
 */
#include "split/ResumeJournal.h"

#include "platform/WriteAll.h"
#include "split/SplitRequest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace tarnwick {
namespace {

// Bytes hashed at either end of the list. For a longer list, another value here gives other hashes
// than those in journals already on disk.
constexpr std::size_t kHashedBlock = 64 << 10;
// length, checksum: in front of every entry's payload.
constexpr std::size_t kEntryHead = 4 + 8;
// An entry's kind, the first byte of its payload. These letters are the format on disk, so a
// changed one makes existing journals read differently.
constexpr char kStart = 'S';
constexpr char kTouch = 'T';
constexpr char kCheckpoint = 'C';
constexpr char kFinished = 'F';

// Appends the low bytes of value, lowest first, whatever the machine's own byte order: 0x0102 in 4
// bytes becomes 02 01 00 00. Higher bits are dropped silently, so the width must fit the value.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}
// The length goes in front, so a text may hold any byte and two neighbouring texts cannot run
// together.
void PutString(std::string& out, std::string_view text) {
    Put(out, text.size(), 4);
    out.append(text);
}

// Reads what Put wrote; every read fails once the payload is used up.
class Reader {
public:
    // Holds a view, not a copy: the bytes must outlive the reader.
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool Get(std::uint64_t& value, int bytes) {
        if (m_bytes.size() < static_cast<std::size_t>(bytes))
            return false;
        value = 0;
        // Without the cast to unsigned char, a byte such as 0xff could be sign-extended and set
        // all the bits above it.
        for (int i = 0; i < bytes; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(m_bytes[i])} << (8 * i);
        m_bytes.remove_prefix(static_cast<std::size_t>(bytes));
        return true;
    }
    bool Get(std::int64_t& value) {
        std::uint64_t raw = 0;
        if (!Get(raw, 8))
            return false;
        value = static_cast<std::int64_t>(raw);
        return true;
    }
    // When the text is cut short, its length has been consumed already, so nothing useful can be
    // read after a false.
    bool GetString(std::string& text) {
        std::uint64_t size = 0;
        if (!Get(size, 4) || m_bytes.size() < size)
            return false;
        text.assign(m_bytes.substr(0, size));
        m_bytes.remove_prefix(size);
        return true;
    }
    std::string_view Rest() const { return m_bytes; }

private:
    std::string_view m_bytes;
};

// Hashes up to bytes bytes from offset. A file that ends early is no failure: what was read is
// hashed. A read error clears ok, and ok is never set back to true, so one flag can serve several
// calls.
std::uint64_t HashAt(int fd, std::int64_t offset, std::size_t bytes, bool& ok) {
    std::string block(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, block.data() + done, bytes - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        // A signal may interrupt the read before it gets anything; the same range is asked for
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = ok && got == 0;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return XXH3_64bits(block.data(), done);
}

// The count in front keeps two lists written in a row apart: "a" included and nothing excluded
// gives other bytes than nothing included and "a" excluded.
void PutFilter(std::string& out, const FilterList& list) {
    Put(out, static_cast<std::uint64_t>(list.GetSize()), 4);
    for (const CString& item : list)
        PutString(out, item.Str());
}

// A lock another process holds: LOCK_NB says so at once.
bool LockNow(int fd, int& error) {
    // On false, error tells a lock held elsewhere (EWOULDBLOCK) from a real failure. It may be set
    // on true as well, so it means something only after false.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        error = errno;
        if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
            return true; // no locks on this file system: a run alone there is the rule
        if (error != EINTR)
            return false;
    }
}

} // namespace

// False leaves the reason in errno. The path is filled in even then.
bool FingerprintList(const std::string& path, ListFingerprint& fingerprint) {
    std::error_code failed;
    // Links and ".." are resolved, so different spellings of one path give the same text. If that
    // fails, the path is merely made absolute.
    const std::filesystem::path absolute = std::filesystem::weakly_canonical(path, failed);
    fingerprint.path =
        failed ? std::filesystem::absolute(path, failed).string() : absolute.string();
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the regular-file check
    // then turns it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const int error = ok ? 0 : (errno ? errno : EINVAL);
    if (ok) {
        fingerprint.size = status.st_size;
        fingerprint.mtimeNs =
            std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
        // A list under 64 KiB is hashed whole both times. One of 100 KiB has its first 64 KiB
        // hashed, then the bytes from 36 KiB to its end, so the two ranges overlap.
        const std::size_t head = std::min<std::size_t>(kHashedBlock, status.st_size);
        fingerprint.headHash = HashAt(fd, 0, head, ok);
        fingerprint.tailHash =
            HashAt(fd, status.st_size - static_cast<std::int64_t>(head), head, ok);
    }
    ::close(fd);
    // Set after the close, which may change errno itself. A failed hash read leaves error at 0 and
    // is told as EIO.
    errno = ok ? 0 : (error ? error : EIO);
    return ok;
}

// One number for the options that decide what is written. Fields go in at fixed widths and in a
// fixed order; moving one changes the result for the same options, and journals written before no
// longer match.
std::uint64_t OutputFingerprint(const SplitRequest& request) {
    std::string out;
    PutFilter(out, request.arrInclude);
    PutFilter(out, request.arrExclude);
    Put(out, request.bSingleFile, 1);
    Put(out, static_cast<std::uint64_t>(request.eLineEnd), 1);
    Put(out, static_cast<std::uint64_t>(request.eIdn), 1);
    Put(out, static_cast<std::uint64_t>(request.eGroupBy), 1);
    Put(out, request.csv.bRows, 1);
    Put(out, request.csv.nColumn, 8);
    PutString(out, request.csv.strColumnName);
    Put(out, static_cast<unsigned char>(request.csv.chDelimiter), 1);
    Put(out, request.csv.bHeader, 1);
    Put(out, static_cast<std::uint64_t>(request.codePage.Number()), 4);
    PutString(out, request.codePage.Charset());
    // Options added later that change what is written (which records, which file) join
    // here, after everything above, so older fields keep their places. --dedupe-memory
    // is a bound, not a choice of what is written: a resumed run may change it.
    Put(out, static_cast<std::uint64_t>(request.eDedupe), 1);
    Put(out, static_cast<std::uint64_t>(request.nMaxRecords), 8);
    return XXH3_64bits(out.data(), out.size());
}

// The same absolute path gives the same name, which is how a later run finds the journal. The hash
// is padded to 16 digits, and hex has one more place for the closing zero.
std::string JournalName(const std::string& absoluteListPath) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(
                      XXH3_64bits(absoluteListPath.data(), absoluteListPath.size())));
    return std::string(".tarnwick-") + hex + ".journal";
}

ResumeJournal::~ResumeJournal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

ResumeJournal::Status ResumeJournal::Create(int folderFd, const std::string& name,
                                            const ListFingerprint& list, std::uint64_t options,
                                            const FileIdentity& listIdentity) {
    // The journal there now, if any, is held until the new one has replaced it: a run
    // that holds it is still writing.
    const int old =
        ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (old >= 0 && ::fstat(old, &status) == 0 && S_ISREG(status.st_mode)) {
        // Checked before anything is replaced: the rename below would put the journal in the
        // list's place.
        if (listIdentity.Matches(status)) {
            ::close(old);
            m_refusal = "is the list being split";
            return Status::Refused;
        }
        int error = 0;
        if (!LockNow(old, error)) {
            ::close(old);
            m_error = error;
            return error == EWOULDBLOCK ? Status::Busy : Status::Failed;
        }
    }
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // Another name is tried only when the one drawn is taken; any other error would come back on
    // the next try too.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        // Named like a journal too, so that one a kill leaves behind is no output file
        // to anyone who looks (a journal's name ends in ".journal").
        std::snprintf(suffix, sizeof suffix, ".new-%08x.journal", random());
        temporary = name.substr(0, name.size() - std::strlen(".journal")) + suffix;
        // Made in the same folder, so that the rename stays within one file system and replaces
        // the old journal in a single step.
        fd = ::openat(folderFd, temporary.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        m_error = errno;
        if (old >= 0)
            ::close(old);
        return Status::Failed;
    }
    int error = 0;
    (void)LockNow(fd, error); // nobody else knows the name yet
    // From here Append can write, and the destructor closes the descriptor.
    m_fd = fd;
    // Open reads these fields back in this order and at these widths.
    std::string start(1, kStart);
    PutString(start, list.path);
    Put(start, static_cast<std::uint64_t>(list.size), 8);
    Put(start, static_cast<std::uint64_t>(list.mtimeNs), 8);
    Put(start, list.headHash, 8);
    Put(start, list.tailHash, 8);
    Put(start, options, 8);
    Append(start);
    // The start entry is written before the rename, so the final name never shows a journal that
    // has yet to get one. The lock belongs to the open file, not to its name, and carries over.
    if (m_writeFailed || ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        m_error = m_writeFailed ? m_error : errno;
        ::unlinkat(folderFd, temporary.c_str(), 0);
        ::close(m_fd);
        // Closed already: the destructor must not close that number again, as another file may
        // have it by then.
        m_fd = -1;
        if (old >= 0)
            ::close(old);
        return Status::Failed;
    }
    if (old >= 0)
        ::close(old);
    return Status::Opened;
}

// Fills state from the entries but leaves the file's bytes as they are.
ResumeJournal::Status ResumeJournal::Open(int folderFd, const std::string& name,
                                          JournalState& state, const FileIdentity& listIdentity) {
    const int fd = ::openat(folderFd, name.c_str(),
                            O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        m_error = errno;
        if (m_error == ENOENT)
            return Status::Missing;
        // With O_NOFOLLOW, a link as the last part of the name fails with ELOOP.
        if (m_error == ELOOP) {
            m_refusal = "is a symbolic link";
            return Status::Refused;
        }
        if (m_error == ENXIO) {
            m_refusal = "is not a regular file";
            return Status::Refused;
        }
        return Status::Failed;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || listIdentity.Matches(status)) {
        m_refusal =
            listIdentity.Matches(status) ? "is the list being split" : "is not a regular file";
        ::close(fd);
        return Status::Refused;
    }
    int error = 0;
    if (!LockNow(fd, error)) {
        ::close(fd);
        m_error = error;
        return error == EWOULDBLOCK ? Status::Busy : Status::Failed;
    }
    // Read under the lock: no run writes it meanwhile.
    std::string bytes;
    for (;;) {
        char buffer[1 << 16];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_error = errno;
            ::close(fd);
            return Status::Failed;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // End of the last entry accepted. Example: a start entry for an 11-byte path has a payload of
    // 1 + 4 + 11 + 40 = 56 bytes, so whole becomes 68. If 32 bytes follow whose head claims 40,
    // the 20 behind that head are too few, and whole stays 68.
    std::size_t whole = 0;
    bool started = false;
    while (bytes.size() - whole >= kEntryHead) {
        Reader head(std::string_view(bytes).substr(whole, kEntryHead));
        std::uint64_t length = 0;
        std::uint64_t checksum = 0;
        head.Get(length, 4);
        head.Get(checksum, 8);
        // An empty payload has no kind byte to look at. The subtraction cannot wrap, since the
        // loop's condition made sure of a full head.
        if (length == 0 || bytes.size() - whole - kEntryHead < length)
            break;
        const std::string_view payload = std::string_view(bytes).substr(whole + kEntryHead, length);
        if (XXH3_64bits(payload.data(), payload.size()) != checksum)
            break;
        Reader entry(payload.substr(1));
        bool ok = true;
        // The start entry has to come first. A later one, or an entry of unknown kind, matches no
        // branch and is passed over as whole.
        if (payload[0] == kStart && !started) {
            std::uint64_t size = 0;
            std::uint64_t mtime = 0;
            ok = entry.GetString(state.list.path) && entry.Get(size, 8) && entry.Get(mtime, 8) &&
                 entry.Get(state.list.headHash, 8) && entry.Get(state.list.tailHash, 8) &&
                 entry.Get(state.options, 8);
            state.list.size = static_cast<std::int64_t>(size);
            state.list.mtimeNs = static_cast<std::int64_t>(mtime);
            started = ok;
        } else if (!started) {
            ok = false;
        } else if (payload[0] == kTouch) {
            while (ok && !entry.Rest().empty()) {
                std::uint64_t number = 0;
                std::int64_t size = 0;
                std::string fileName;
                // Files are numbered as the runs first write them, one after another: a
                // number past the next one is no entry this program wrote.
                ok = entry.Get(number, 4) && entry.Get(size) && entry.GetString(fileName) &&
                     number <= state.files.size();
                if (ok && number >= state.files.size())
                    state.files.resize(number + 1);
                // An empty name marks a number not filled yet. The first touch wins: a repeated
                // one keeps the earlier name and size. -1 stands until a checkpoint gives the file
                // a size.
                if (ok && state.files[number].name.empty())
                    state.files[number] = {std::move(fileName), size, -1};
            }
        } else if (payload[0] == kCheckpoint) {
            std::uint64_t count = 0;
            // A later checkpoint overwrites the position of an earlier one, while files it does
            // not list keep the size they had.
            ok = entry.Get(state.lines) && entry.Get(state.offset) &&
                 entry.Get(state.physicalLines) && entry.Get(count, 4);
            for (std::uint64_t i = 0; ok && i < count; ++i) {
                std::uint64_t number = 0;
                std::int64_t size = 0;
                ok = entry.Get(number, 4) && entry.Get(size);
                if (ok && number < state.files.size())
                    state.files[number].checkpointSize = size;
            }
        } else if (payload[0] == kFinished) {
            state.finished = true;
        }
        if (!ok)
            break;
        whole += kEntryHead + length;
    }
    // An empty journal ends here too, which is what Append leaves after a failed write.
    if (!started) {
        ::close(fd);
        return Status::Unreadable;
    }
    m_fd = fd;
    // -1 says the entries reach the file's end and there is nothing to cut.
    m_tornFrom = whole < bytes.size() ? static_cast<std::int64_t>(whole) : -1;
    return Status::Opened;
}

bool ResumeJournal::CutTornTail() {
    // A torn last entry (a crash mid-write) is cut off, so the entries appended next are
    // read after the whole ones.
    if (m_fd < 0 || m_tornFrom < 0)
        return true;
    // The file is open with O_APPEND, so the next write lands at the new end without a seek.
    if (::ftruncate(m_fd, static_cast<off_t>(m_tornFrom)) != 0) {
        m_error = errno;
        return false;
    }
    m_tornFrom = -1;
    return true;
}

// Returns nothing: a failure is kept in m_error and m_writeFailed, and later calls then do
// nothing.
void ResumeJournal::Append(std::string& payload) {
    if (m_fd < 0 || m_writeFailed.load(std::memory_order_relaxed))
        return;
    // Head and payload are joined in one buffer and handed over in one piece. If only part of it
    // gets to the file, the length or the checksum gives it away to Open.
    std::string entry;
    entry.reserve(kEntryHead + payload.size());
    Put(entry, payload.size(), 4);
    Put(entry, XXH3_64bits(payload.data(), payload.size()), 8);
    entry.append(payload);
    iovec part{entry.data(), entry.size()};
    std::size_t done = 0;
    if (const int error = WriteAll(m_fd, &part, 1, done)) {
        // Stored before the flag, so whoever sees the flag set finds the error there.
        m_error = error;
        m_writeFailed.store(true);
        // The entries after this one are lost, so the journal would tell a resumed run
        // less than its run did (files written that it does not name), and that run would
        // write records twice: emptied, it tells nothing, and a resume is refused.
        (void)::ftruncate(m_fd, 0);
    }
}

// Puts the whole group under one checksum, so Open takes in all of these files or none. Numbers
// new to the journal must follow on from those before, or Open stops at this entry.
void ResumeJournal::Touch(std::span<const JournalTouch> touches) {
    std::string payload(1, kTouch);
    for (const JournalTouch& touch : touches) {
        Put(payload, touch.number, 4);
        Put(payload, static_cast<std::uint64_t>(touch.size), 8);
        PutString(payload, touch.name);
    }
    Append(payload);
}

void ResumeJournal::Checkpoint(std::int64_t lines, std::int64_t offset, std::int64_t physicalLines,
                               std::span<const std::pair<std::uint32_t, std::int64_t>> sizes) {
    std::string payload(1, kCheckpoint);
    // Kind byte, three 8-byte numbers and a 4-byte count, then 12 bytes a file: two files make 1 +
    // 28 + 24 = 53.
    payload.reserve(1 + 28 + sizes.size() * 12);
    Put(payload, static_cast<std::uint64_t>(lines), 8);
    Put(payload, static_cast<std::uint64_t>(offset), 8);
    Put(payload, static_cast<std::uint64_t>(physicalLines), 8);
    Put(payload, sizes.size(), 4);
    for (const auto& [number, size] : sizes) {
        Put(payload, number, 4);
        Put(payload, static_cast<std::uint64_t>(size), 8);
    }
    Append(payload);
}

// The kind byte is the whole payload, 13 bytes on disk with its head.
void ResumeJournal::Finished() {
    std::string payload(1, kFinished);
    Append(payload);
}

} // namespace tarnwick
