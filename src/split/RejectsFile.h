// The rejects file (--rejects): every line of the list that was not written, as
// "REASON<TAB>LINE<TAB>" + the line's bytes + the line end. Written with the care of an
// output file: never through a link, never the list, never a file of the output folder,
// appended under its lock in whole lines only (a write that fails part-way is cut back).
// Lines are gathered in a buffer and written behind the job, on a thread of the file's
// own, while the job fills a second buffer: a list that loses half its lines must not
// have the job wait for the disk (nor for the file's lock) at every buffer.
#pragma once

#include "platform/FileIdentity.h"
#include "platform/RecordAppender.h"
#include "split/RejectReason.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick {

class RejectsFile final : public RejectSink {
public:
    // Lines are gathered up to this many bytes (or one longer line) before they are handed
    // to the writing thread, which appends them worded in pieces of about kWriteBytes.
    static constexpr std::size_t kFlushBytes = 1 << 20;
    static constexpr std::size_t kWriteBytes = 256 << 10;

    RejectsFile() = default;
    ~RejectsFile() override;
    RejectsFile(const RejectsFile&) = delete;
    RejectsFile& operator=(const RejectsFile&) = delete;

    // Opens path (made when missing, never truncated): refused (false, Refusal() says
    // why) when it lies in the folder outputFolderFd (when that is open), is a link, is not
    // a regular file, or is the list. wait, which must outlive this, ends waits for its lock.
    bool Open(const std::string& path, int outputFolderFd, const FileIdentity& list,
              std::string_view lineEnd, const LockWait* wait);
    // Inline (the class is final): the job tells every line it drops itself. The line goes
    // into the buffer as it stands behind its number and reason; the writing thread words
    // it, so the job's thread only copies its bytes.
    void Reject(RejectReason reason, std::int64_t lineNumber, std::string_view text) override {
        const std::size_t bytes = kHeaderBytes + text.size();
        if (bytes > m_capacity - m_size) [[unlikely]] {
            if (!MakeRoom(bytes))
                return;
        }
        const std::uint64_t header[2] = {static_cast<std::uint64_t>(lineNumber),
                                         std::uint64_t{text.size()} << 8 |
                                             static_cast<std::uint8_t>(reason)};
        char* out = m_data.get() + m_size;
        std::memcpy(out, header, kHeaderBytes);
        std::memcpy(out + kHeaderBytes, text.data(), text.size());
        m_size += bytes;
    }
    // Appends what is gathered and waits until everything is on its way to the disk; false
    // after a failure (Error(), Refusal()), which may have come from a write behind.
    bool Flush();

    bool Failed() const { return m_failed; }
    int Error() const { return m_result.error; }
    // Why the file must not be written, when that is what failed; else null.
    const char* Refusal() const { return m_result.refusal; }
    // The refusal's words ("is a symbolic link", ...), or the system's for Error().
    std::string Reason() const;

    static constexpr const char* kInOutputFolder = "is in the output folder";

private:
    // A gathered line: its number, then its length and reason, then its bytes.
    static constexpr std::size_t kHeaderBytes = 2 * sizeof(std::uint64_t);
    // "REASON<TAB>", padded so that it is copied whole with one fixed-size copy.
    struct Prefix {
        char bytes[32] = {};
        std::size_t size = 0;
    };
    // Hands the lines gathered over to be written and makes room for one line of at most
    // bytes; false when the file has failed (nothing more is gathered then). Throws
    // std::bad_alloc when a line longer than the buffer cannot have the memory it needs.
    bool MakeRoom(std::size_t bytes);
    // Hands the buffer to the writing thread (this thread writes it when there is none),
    // after the buffer before it is written.
    void HandOver();
    // Waits until the buffer handed over is written; takes in how that went.
    void WaitWritten();
    // Opens and locks the file, appends the gathered lines in lines (size bytes), worded,
    // and closes it: one write-out, on whichever thread. Throws std::bad_alloc when a line
    // longer than the wording's buffer cannot have the memory it needs.
    AppendResult WriteOut(const char* lines, std::size_t size);
    // WriteOut, with memory that cannot be had a failed write (ENOMEM).
    AppendResult TryWriteOut(const char* lines, std::size_t size);
    void WritingLoop();
    void StopWritingThread();

    int m_folderFd = -1;
    std::string m_name;
    FileIdentity m_list;
    std::string m_lineEnd;
    const LockWait* m_wait = nullptr;
    std::array<Prefix, kRejectReasons> m_prefixes{};

    // Gathering, on the job's thread.
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    AppendResult m_result;
    bool m_failed = false; // this thread's view: known once a write-out has been waited for

    // Write-behind. The spare buffer moves to the writing thread and back under m_mutex;
    // in between only the side that holds it touches it, and the fields below it.
    std::unique_ptr<char[]> m_spare;
    std::size_t m_spareSize = 0;
    std::size_t m_spareCapacity = 0;
    std::unique_ptr<char[]> m_worded; // the lines as the file gets them, a piece at a time
    std::size_t m_wordedCapacity = 0;
    std::int64_t m_knownEnd = kEndUnknown; // where the last write-out left the file
    AppendResult m_written;                // the first failed write-out's result
    std::thread m_writing;
    std::mutex m_mutex;
    std::condition_variable m_wake; // to the writing thread: a buffer, or the end
    std::condition_variable m_done; // to the job's thread: the buffer is written
    bool m_handed = false;          // under m_mutex
    bool m_quit = false;            // under m_mutex
};

} // namespace tarnwick
