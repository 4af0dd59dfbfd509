// The rejects file (--rejects): every line of the list that was not written, as
// "REASON<TAB>LINE<TAB>" + the line's bytes + the line end. Written with the care of an
// output file: never through a link, never the list, never a file of the output folder,
// appended under its lock in whole lines only (a write that fails part-way is cut back).
#pragma once

#include "platform/FileIdentity.h"
#include "platform/RecordAppender.h"
#include "split/RejectReason.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

class RejectsFile : public RejectSink {
public:
    // Lines are gathered up to this many bytes (or one longer line) before each append.
    static constexpr std::size_t kFlushBytes = 1 << 20;

    RejectsFile() = default;
    ~RejectsFile() override;
    RejectsFile(const RejectsFile&) = delete;
    RejectsFile& operator=(const RejectsFile&) = delete;

    // Opens path (made when missing, never truncated): refused (false, Refusal() says
    // why) when it lies in the folder outputFolderFd (when that is open), is a link, is not
    // a regular file, or is the list. wait, which must outlive this, ends waits for its lock.
    bool Open(const std::string& path, int outputFolderFd, const FileIdentity& list,
              std::string_view lineEnd, const LockWait* wait);
    void Reject(RejectReason reason, std::int64_t lineNumber, std::string_view text) override;
    // Appends what is gathered; false after a failure (Error(), Refusal()).
    bool Flush();

    bool Failed() const { return m_failed; }
    int Error() const { return m_result.error; }
    // Why the file must not be written, when that is what failed; else null.
    const char* Refusal() const { return m_result.refusal; }
    // The refusal's words ("is a symbolic link", ...), or the system's for Error().
    std::string Reason() const;

    static constexpr const char* kInOutputFolder = "is in the output folder";

private:
    int m_folderFd = -1;
    std::string m_name;
    FileIdentity m_list;
    std::string m_lineEnd;
    const LockWait* m_wait = nullptr;
    std::int64_t m_knownEnd = kEndUnknown;
    std::string m_buffer;
    AppendResult m_result;
    bool m_failed = false;
};

} // namespace tarnwick
