#include "ModulePath.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace tarnwick {
namespace {

std::mutex g_overrideMutex;
CString g_override;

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
