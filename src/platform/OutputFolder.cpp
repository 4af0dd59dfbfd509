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

std::string PrepareOutputFolder(const std::string& folder) {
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
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            return errno == ENOENT ? std::string("the folder that would hold it is missing")
                                   : std::string(std::strerror(errno));
        }
        if (::stat(path.c_str(), &st) != 0)
            return std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode))
        return std::strerror(ENOTDIR);
    // Files are made in it: writing and searching it is what a split needs.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return {};
}

} // namespace tarnwick
