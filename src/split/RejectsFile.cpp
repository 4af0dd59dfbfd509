/*
 * Gathers rejected lines in memory and appends them to one file in large blocks. Open finds the
 * folder, checks it and makes a first, empty Flush; Reject then fills the buffer and flushes it
 * when full. The first failure is kept in m_result and m_failed, after which Reject and Flush do
 * nothing more.
 */
#include "split/RejectsFile.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

// Closes the folder only and writes nothing, so the last lines need a Flush before this.
RejectsFile::~RejectsFile() {
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool RejectsFile::Open(const std::string& path, int outputFolderFd, const FileIdentity& list,
                       std::string_view lineEnd, const LockWait* wait) {
    m_list = list;
    m_lineEnd = lineEnd;
    m_wait = wait;
    const std::size_t slash = path.rfind('/');
    // The slash stays with the folder, so "/r.tsv" gives "/" and not an empty path; "out/r.tsv"
    // gives "out/", and a bare "r.tsv" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto fail = [this](AppendResult result) {
        m_result = result;
        m_failed = true;
        return false;
    };
    // A path that ends in a slash names a folder, not a file.
    if (m_name.empty())
        return fail({AppendStatus::OpenFailed, EISDIR});
    m_folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        return fail({AppendStatus::OpenFailed, errno});
    // Its folder is the output folder: the file would be read as an output file by the
    // next run (and FILE.txt would be one of this run's).
    struct stat mine {};
    struct stat output {};
    // Device and inode together identify a folder, so another spelling of its path or a link to it
    // still matches.
    if (outputFolderFd >= 0 && ::fstat(m_folderFd, &mine) == 0 &&
        ::fstat(outputFolderFd, &output) == 0 && mine.st_dev == output.st_dev &&
        mine.st_ino == output.st_ino)
        return fail({AppendStatus::Refused, 0, kInOutputFolder});
    // Made (or checked) now, so a file that cannot be written ends the job before the list
    // is read.
    return Flush();
}

void RejectsFile::Reject(RejectReason reason, std::int64_t lineNumber, std::string_view text) {
    if (m_failed)
        return;
    m_buffer += RejectWord(reason);
    m_buffer += '\t';
    // A 64-bit number takes at most 20 characters with its sign, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, lineNumber).ptr;
    m_buffer.append(digits, end);
    m_buffer += '\t';
    m_buffer += text;
    m_buffer += m_lineEnd;
    if (m_buffer.size() >= kFlushBytes)
        Flush();
}

bool RejectsFile::Flush() {
    if (m_failed)
        return false;
    OutputFile file;
    AppendResult result =
        file.Open(m_folderFd, m_name.c_str(), m_list, m_knownEnd, m_lineEnd, m_wait);
    // With nothing gathered, the open alone makes or checks the file.
    if (result.status == AppendStatus::Written && !m_buffer.empty())
        result = file.Append(m_buffer);
    const AppendResult closed = file.Close();
    if (result.status == AppendStatus::Written)
        result = closed;
    m_knownEnd = result.status == AppendStatus::Written ? file.End() : kEndUnknown;
    if (result.status != AppendStatus::Written) {
        m_result = result;
        m_failed = true;
        return false;
    }
    m_buffer.clear();
    return true;
}

std::string RejectsFile::Reason() const {
    return DescribeAppendFailure(m_result);
}

} // namespace tarnwick
