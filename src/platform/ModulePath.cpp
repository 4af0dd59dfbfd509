#include "platform/ModulePath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

std::mutex g_overrideMutex;
CString g_override;
CString g_dataDir; // decided on first use, for the module path in force then

// Whether a file can be made in folder, tried for real: permission bits alone say
// nothing for root or on a read-only mount.
bool CanCreateFilesIn(const CString& folder) {
    std::string probe = folder.Str() + ".tarnwick-probe-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// The install step puts this file into the prefix's data folder; a copy that finds it there,
// beside its bin/ folder, is installed and stays out of its install tree whoever runs it.
bool IsInstalledCopy(const CString& moduleDir) {
    struct stat st {};
    const CString marker = moduleDir + "../" + kInstalledCopyMarker;
    return ::stat(marker.GetString(), &st) == 0 && S_ISREG(st.st_mode);
}

CString HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return CString(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return CString(entry->pw_dir);
    return CString("/tmp");
}

CString ReadExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return length > 0 ? CString(buffer, static_cast<std::size_t>(length)) : CString();
}

} // namespace

CString GetModulePath() {
    {
        std::lock_guard lock(g_overrideMutex);
        if (!g_override.IsEmpty())
            return g_override;
    }
    static const CString path = ReadExecutablePath();
    return path;
}

void SetModulePathForTesting(const CString& path) {
    std::lock_guard lock(g_overrideMutex);
    g_override = path;
    g_dataDir.Empty();
}

CString GetDataDir() {
    {
        std::lock_guard lock(g_overrideMutex);
        if (!g_dataDir.IsEmpty())
            return g_dataDir;
    }
    CString dir = GetModuleDir();
    // Root can create files anywhere, so the probe alone would let "sudo Tarnwick" fill
    // /usr/bin; the marker says the folder is an install tree, not the program's own.
    if (IsInstalledCopy(dir) || !CanCreateFilesIn(dir)) {
        CString home = HomeDir();
        if (home.View().back() != '/')
            home += "/";
        dir = home + "Tarnwick/";
    }
    std::lock_guard lock(g_overrideMutex);
    g_dataDir = dir;
    return dir;
}

CString EnsureDataDir() {
    const CString dir = GetDataDir();
    (void)::mkdir(dir.GetString(), 0777);
    return dir;
}

CString GetModuleDir() {
    const CString path = GetModulePath();
    const auto slash = path.View().rfind('/');
    return slash == std::string_view::npos ? path : path.Left(static_cast<int>(slash) + 1);
}

CString GetAppName() {
    const CString path = GetModulePath();
    const auto slash = path.View().rfind('/');
    CString name = slash == std::string_view::npos ? path : path.Mid(static_cast<int>(slash) + 1);
    const auto dot = name.View().rfind('.');
    return dot == std::string_view::npos ? name : name.Left(static_cast<int>(dot));
}

} // namespace tarnwick
