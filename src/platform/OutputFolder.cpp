#include "OutputFolder.h"

#include <sys/stat.h>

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

} // namespace tarnwick
