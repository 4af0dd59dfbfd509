// Appends records to output files that other writers may share. An output file is
// opened without following a link at its last name, written only when it is a regular
// file other than the list being split, and held under an exclusive flock from before
// its first byte is written until it is closed: two Tarnwick processes never interleave,
// tear or cut each other's records. A write that fails part-way is cut back, under that
// lock, to where it began, so no torn record stays behind.
#pragma once

#include "platform/FileIdentity.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnwick {

enum class AppendStatus {
    Written,
    OpenFailed,  // nothing was written (the name is refused, access denied, ...); error says why
    Refused,     // the file is there but must not be written; refusal says why
    WriteFailed, // the file was open but the record could not be written whole
    Stopped,     // another writer held the file's lock until the job was stopped
};

// Why a file is refused, in words a front end shows beside the file's name.
inline constexpr const char* kRefusedLink = "is a symbolic link";
inline constexpr const char* kRefusedNotRegular = "is not a regular file";
inline constexpr const char* kRefusedTheList = "is the list being split";
inline constexpr const char* kStoppedWaiting = "stopped while waiting for its lock";

// How a wait for a lock that another writer holds can end early and be made known: a
// stopped job must not hang on a file someone else keeps locked.
struct LockWait {
    // A stop requested while the lock is held elsewhere gives the wait up
    // (AppendStatus::Stopped).
    std::stop_token stop;
    // Called once in a wait that has lasted kLockNotice.
    std::function<void()> waiting;
};
inline constexpr std::chrono::milliseconds kLockNotice{1000};

struct AppendResult {
    AppendStatus status = AppendStatus::Written;
    int error = 0;                 // errno of the failed step
    const char* refusal = nullptr; // with Refused and Stopped
};

// The text that says why an append failed: the refusal, or the system's words for error.
std::string DescribeAppendFailure(const AppendResult& result);

// What a writer knows of where an output file ends before it opens it again. A writer
// that remembers where its own last write to the file ended (OutputFile::End) need not
// look at the file when it finds it that size under the lock: nobody else wrote since.
inline constexpr std::int64_t kEndUnknown = -1;   // look at its last byte
inline constexpr std::int64_t kEndUnchecked = -2; // append to it as it stands

// One output file, open and locked for appending from a successful Open until Close or
// the end of the object.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens path (relative to folderFd, or AT_FDCWD) for appending: created when missing,
    // never truncated. Refused when the last name is a link, the file is not a regular
    // file or is the list. Unless knownEnd is kEndUnchecked, a file that holds bytes but
    // does not end with LF then gets lineEnd (the one its records end with), under the
    // lock, so the next record starts on a line of its own (a record torn by a killed
    // writer, a hand-made file without its last line end); a file that ends with a lone
    // CR gets only the LF, which completes it. The last byte is read only when the file's
    // size under the lock is not knownEnd. Nothing it holds is ever removed. While another
    // writer holds the lock, the wait asks wait (when given) whether to give up. A file
    // found empty under the lock (made just now, or by another writer that wrote nothing
    // yet) first gets header, when given: of two writers at once only one writes it.
    AppendResult Open(int folderFd, const char* path, const FileIdentity& list,
                      std::int64_t knownEnd = kEndUnchecked, std::string_view lineEnd = "\r\n",
                      const LockWait* wait = nullptr, std::string_view header = {});
    // True when Open added a line end.
    bool EndedLastLine() const { return m_endedLastLine; }
    // True when the file's file system has no locks (ENOLCK, EOPNOTSUPP): it was opened
    // and is appended to without one, as every writer did before locks.
    bool Unlocked() const { return m_unlocked; }
    // Where the file ends after Open and the appends made through Append: the knownEnd
    // for the next Open. kEndUnknown after a failed append; kEndUnchecked when the file
    // could not be looked at (it grants writing only) or was opened unchecked.
    std::int64_t End() const { return m_end; }
    // The file's size when Open had its lock, before any line end it added; -1 when
    // unknown.
    std::int64_t SizeAtOpen() const { return m_sizeAtOpen; }
    // True when the file held records when Open had its lock: bytes, and not just the
    // header Open was given (HoldsOnlyHeader).
    bool HeldRecordsAtOpen() const { return m_sizeAtOpen > 0 && !m_onlyHeader; }

    // Appends all bytes, then tail, retrying after EINTR; on failure the file is cut back
    // to where this append began.
    AppendResult Append(std::string_view bytes, std::string_view tail = {});
    // The descriptor for appends of one's own, made while the lock is held.
    int Descriptor() const { return m_fd; }
    // Closes the file, which ends the lock; a failed close is a failed write.
    AppendResult Close();

private:
    AppendResult EndLastLine(std::int64_t size, std::int64_t knownEnd, std::string_view lineEnd);

    int m_fd = -1;
    std::int64_t m_end = kEndUnchecked;
    std::int64_t m_sizeAtOpen = -1;
    bool m_onlyHeader = false;
    bool m_endedLastLine = false;
    bool m_unlocked = false;
};

// Writes all bytes to an O_APPEND descriptor in one write where the system allows,
// retrying after EINTR. On failure the file is cut back to where this write began; the
// caller holds the file's lock, so that is never another writer's record.
// tail, when given, is written right behind bytes as part of the same append.
AppendResult AppendToDescriptor(int fd, std::string_view bytes, std::string_view tail = {});

// True when the file open for reading at fd, size bytes long, holds header (a header
// row, with or without its line end) and nothing else, which is no record.
bool HoldsOnlyHeader(int fd, std::int64_t size, std::string_view header);

// Open, append and close in one call: the whole life of one record.
AppendResult AppendRecord(const std::string& path, std::string_view bytes,
                          const FileIdentity& list = {});

// What an output file held when it was read for its records (CountOutputRecords).
inline constexpr std::int64_t kWholeFile = -1;
struct RecordTally {
    // Written when the file was read, or is missing (missing set); otherwise why it
    // could not be read: Refused as Open would refuse it, Stopped, or OpenFailed.
    AppendResult opened;
    bool missing = false;
    std::int64_t records = 0;
};

// Counts the records of the output file path (relative to folderFd), opened with the care
// of OutputFile::Open (no link at its last name, regular files only, never the list) and
// read under its lock, shared with other readers: a record is an LF (so a CR LF too), plus
// one for bytes behind the last LF (a last line without its end). A file that starts with
// header (when given, without its line end) holds it as no record. Only the first
// byteLimit bytes are read (kWholeFile: all of them). Where records are rows that may span
// lines, rowGoesOn, given a row so far up to and with an LF, says whether the row goes on
// past it (the LF is inside quotes).
RecordTally CountOutputRecords(int folderFd, const char* path, const FileIdentity& list,
                               std::string_view header = {}, std::int64_t byteLimit = kWholeFile,
                               const LockWait* wait = nullptr,
                               const std::function<bool(std::string_view)>& rowGoesOn = {});
// Takes an output file's flock (LOCK_EX to write, LOCK_SH to read), waiting while another
// writer holds it. Returns 0 with the lock (or, on a file system without locks, with
// unlocked set), ECANCELED when wait gave up, or the errno.
int LockOutputFile(int fd, int operation, const LockWait* wait, bool& unlocked);

// What Open would say of path without creating or writing it (for a dry run): Written when
// the file is missing or would be accepted, Refused with the reason otherwise.
AppendResult ProbeOutputFile(int folderFd, const char* path, const FileIdentity& list);

} // namespace tarnwick
