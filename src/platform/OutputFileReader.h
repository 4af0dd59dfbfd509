// Reads an output file from an earlier run, with the care its writers take: opened
// without following a link at its last name, read only when it is a regular file other
// than the list being split, and held under a shared flock while it is read, so no
// writer's append is seen half done.
#pragma once

#include "platform/FileIdentity.h"
#include "platform/RecordAppender.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

enum class ReadStatus {
    Read,    // opened and locked; Read gives its bytes
    Missing, // there is no such file: it holds nothing
    Refused, // the file is there but is no output file (refusal says why): it is not read
    Failed,  // it could not be opened, locked or read (error says why)
    Stopped, // another writer held its lock until the job was stopped
};

class OutputFileReader {
public:
    OutputFileReader() = default;
    ~OutputFileReader();
    OutputFileReader(const OutputFileReader&) = delete;
    OutputFileReader& operator=(const OutputFileReader&) = delete;

    // Opens path (relative to folderFd) and takes its shared lock; its size is then fixed
    // while the lock is held (writers take the exclusive one).
    ReadStatus Open(int folderFd, const char* path, const FileIdentity& list,
                    const LockWait* wait = nullptr);
    std::int64_t Size() const { return m_size; }
    // Up to into.size() bytes from offset; the bytes read, 0 at the end, -1 on a failure
    // (Error()).
    long Read(std::int64_t offset, std::string& into, std::size_t want);
    int Error() const { return m_error; }
    const char* Refusal() const { return m_refusal; }
    // Lets go of the lock and the file.
    void Close();

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    int m_error = 0;
    const char* m_refusal = nullptr;
};

} // namespace tarnwick
