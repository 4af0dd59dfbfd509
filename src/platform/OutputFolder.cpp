#include "OutputFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

void EnsureOutputFolder(const CString& folder) {
    std::string path = folder.Str();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    (void)::mkdir(path.c_str(), 0777);
}

namespace {

// Files are made in a folder: writing and searching it is what a split needs.
std::string CheckWritableFolder(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return {};
}

// Whether the folder path could be made, without making it.
std::string CheckCanBeMade(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0)
        return errno == ENOENT ? std::string("the folder that would hold it is missing")
                               : std::string(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return std::strerror(ENOTDIR);
    return CheckWritableFolder(parent);
}

} // namespace

std::string PrepareOutputFolder(const std::string& folder, bool create) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return std::strerror(ENOENT);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return std::strerror(errno);
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return "is a symbolic link to nothing";
        if (!create)
            return CheckCanBeMade(path);
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            return errno == ENOENT ? std::string("the folder that would hold it is missing")
                                   : std::string(std::strerror(errno));
        }
        if (::stat(path.c_str(), &st) != 0)
            return std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode))
        return std::strerror(ENOTDIR);
    return CheckWritableFolder(path);
}

} // namespace tarnwick
