// The journal of a resumable split: one file per list in the output folder, an
// append-only log of entries that each carry their length and a checksum, so a crash at
// any moment leaves a journal whose whole entries tell the truth and whose torn last
// entry, if any, is simply not read. Entries: the start (which list, which options),
// "touch" (a file and its size before this run's first write to it, written before that
// write), checkpoint (how far into the list every record is in its file, and the sizes
// of the files changed since the checkpoint before) and finished.
#pragma once

#include "platform/FileIdentity.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

struct SplitRequest;

// Which list a journal is for: it must be the same list, unchanged, to be resumed.
struct ListFingerprint {
    std::string path; // absolute
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t headHash = 0; // of its first 64 KiB
    std::uint64_t tailHash = 0; // of its last 64 KiB

    friend bool operator==(const ListFingerprint&, const ListFingerprint&) = default;
};

// The list at path, made absolute; false (errno set) when it cannot be read or is no
// regular file.
bool FingerprintList(const std::string& path, ListFingerprint& fingerprint);

// Everything of the request that decides which bytes go to which file, as one hash: a
// resumed run must write what the interrupted one would have written.
std::uint64_t OutputFingerprint(const SplitRequest& request);

// The journal's name in the output folder: no domain's file can have it (those end in
// ".txt") and it names the list by a hash of its absolute path.
std::string JournalName(const std::string& absoluteListPath);

// A file and its size before the first write of the journal's runs to it.
struct JournalTouch {
    std::uint32_t number = 0;
    std::int64_t size = 0;
    std::string name;
};

// What a journal read back says.
struct JournalState {
    struct File {
        std::string name;                 // as it stands in the folder, with ".txt"
        std::int64_t touchSize = 0;       // its size before the journal's runs first wrote it
        std::int64_t checkpointSize = -1; // at the last checkpoint that named it; -1: none
    };
    ListFingerprint list;
    std::uint64_t options = 0;
    std::vector<File> files; // by number
    // The last checkpoint: lines (rows) read, the list's byte offset of the next one, and
    // the list's physical lines read (a row may span several).
    std::int64_t lines = 0;
    std::int64_t offset = 0;
    std::int64_t physicalLines = 0;
    bool finished = false;
};

class ResumeJournal {
public:
    enum class Status {
        Opened,
        Missing,    // no journal (Open)
        Busy,       // another run holds it
        Refused,    // a link or no regular file where the journal should be (Refusal())
        Unreadable, // no whole start entry: it tells nothing
        Failed,     // the system said no (Error())
    };

    ResumeJournal() = default;
    ~ResumeJournal();
    ResumeJournal(const ResumeJournal&) = delete;
    ResumeJournal& operator=(const ResumeJournal&) = delete;

    // A new journal for an ordinary run, written under a temporary name and renamed into
    // place, so the one before stays whole until the new one is; held under an exclusive
    // flock for the run's life. Busy when another run holds the journal there now.
    Status Create(int folderFd, const std::string& name, const ListFingerprint& list,
                  std::uint64_t options, const FileIdentity& listIdentity);
    // The journal there, for a resumed run: read into state, a torn last entry cut off,
    // then held and appended to as Create's.
    Status Open(int folderFd, const std::string& name, JournalState& state,
                const FileIdentity& listIdentity);

    // Once the journal read back is taken up: its torn last entry, if any, is cut off
    // (before that the folder is as it was). False when that failed (Error()).
    bool CutTornTail();

    bool IsOpen() const { return m_fd >= 0; }
    int Error() const { return m_error; }
    const char* Refusal() const { return m_refusal; }
    // A write to the journal failed: it no longer tells the truth about later writes.
    bool WriteFailed() const { return m_writeFailed; }

    // Safe on any thread: each entry goes out in one O_APPEND write.
    void Touch(std::span<const JournalTouch> touches);
    void Checkpoint(std::int64_t lines, std::int64_t offset, std::int64_t physicalLines,
                    std::span<const std::pair<std::uint32_t, std::int64_t>> sizes);
    void Finished();

private:
    void Append(std::string& payload);

    int m_fd = -1;
    int m_error = 0;
    std::int64_t m_tornFrom = -1; // Open: where a torn last entry begins
    const char* m_refusal = nullptr;
    std::atomic<bool> m_writeFailed{false};
};

} // namespace tarnwick
