/*
 * Turns a folder name into a descriptor that files can be opened against, or into the reason why
 * it cannot take them. The constructor looks at what stands under the name, makes a missing last
 * level if asked, opens the folder and leaves the verdict in m_problem; the first step that fails
 * ends the work. A dry run on a missing folder can end with neither a problem nor a descriptor, so
 * Usable() and Fd() answer different questions.
 */
#include "platform/OutputFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwick {
namespace {

std::string WithoutClosingSlashes(std::string path) {
    // The size test keeps the root: "out//" becomes "out", but "//" becomes "/" and not an empty
    // path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

FolderProblem SystemProblem(int error) {
    return {FolderProblem::System, error};
}

// Files are made in a folder: writing and searching it is what a split needs.
FolderProblem CheckWritable(int fd, const char* path) {
    // AT_EACCESS asks for the effective user, whose rights decide later opens; without it the real
    // user would be checked.
    if (::faccessat(fd, path, W_OK | X_OK, AT_EACCESS) != 0)
        return SystemProblem(errno);
    return {};
}

// Whether the folder path could be made, without making it.
FolderProblem CheckCanBeMade(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // Relies on closing slashes being gone: "a/b" gives "a", "/b" gives "/", and a bare "b" gives
    // the current folder.
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0)
        return errno == ENOENT ? FolderProblem{FolderProblem::ParentMissing, ENOENT}
                               : SystemProblem(errno);
    if (!S_ISDIR(st.st_mode))
        return SystemProblem(ENOTDIR);
    return CheckWritable(AT_FDCWD, parent.c_str());
}

} // namespace

std::string DescribeFolderProblem(const FolderProblem& problem) {
    switch (problem.kind) {
    case FolderProblem::None:
        return {};
    case FolderProblem::DanglingLink:
        return "is a symbolic link to nothing";
    case FolderProblem::ParentMissing:
        return "the folder that would hold it is missing";
    case FolderProblem::System:
        break;
    }
    return std::strerror(problem.error);
}

OutputFolder::OutputFolder(const std::string& folder, bool create) {
    const std::string path = WithoutClosingSlashes(folder);
    if (path.empty()) {
        m_problem = SystemProblem(ENOENT);
        return;
    }
    m_shown = path == "/" ? path : path + '/';
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            m_problem = SystemProblem(errno);
            return;
        }
        // stat follows links, so ENOENT may also mean a link whose target is gone; mkdir would
        // answer EEXIST for that.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            m_problem = {FolderProblem::DanglingLink, ENOENT};
            return;
        }
        if (!create) {
            m_problem = CheckCanBeMade(path);
            return;
        }
        // EEXIST is no failure: another process may have made the folder since stat. The open
        // below refuses anything that is not a folder.
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            m_problem = errno == ENOENT ? FolderProblem{FolderProblem::ParentMissing, ENOENT}
                                        : SystemProblem(errno);
            return;
        }
    }
    // Readable, so its names can be listed; a folder that may only be written and searched
    // still takes files.
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // O_PATH needs no read permission on the folder itself, and its descriptor still serves as the
    // base for openat.
    if (m_fd < 0 && errno == EACCES)
        m_fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_problem = SystemProblem(errno);
        return;
    }
    // Checks the folder now open, even if its path was renamed meanwhile. On failure m_fd stays
    // open until the destructor.
    m_problem = CheckWritable(m_fd, ".");
}

OutputFolder::~OutputFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Leaves -1 behind, so the descriptor is closed by one owner only.
OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_shown(std::move(other.m_shown)),
      m_problem(other.m_problem) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_shown = std::move(other.m_shown);
        m_problem = other.m_problem;
    }
    return *this;
}

void EnsureOutputFolder(const CString& folder) {
    const std::string path = WithoutClosingSlashes(folder.Str());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    (void)::mkdir(path.c_str(), 0777);
}

} // namespace tarnwick
