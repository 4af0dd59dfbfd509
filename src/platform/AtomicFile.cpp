#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

std::atomic<RenameFunction> g_rename{nullptr};
std::atomic<unsigned> g_tempCounter{0};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a write should replace: the path itself, or the end of its chain of symbolic
// links when every link and the file at its end belong to the user running the program.
// Empty when a link must not be followed: someone else's link, or one into someone else's
// file, is left alone like a read-only file, so nobody can steer a save into another file.
std::string ResolveTarget(const std::string& path) {
    std::string current = path;
    const uid_t self = ::geteuid();
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0)
            return hops == 0 ? current : std::string(); // no file yet, or a dangling link
        if (!S_ISLNK(st.st_mode))
            return hops == 0 || st.st_uid == self ? current : std::string();
        if (st.st_uid != self)
            return {};
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return {};
        const std::string next(target, static_cast<std::size_t>(length));
        current = next.front() == '/' ? next : FolderOf(current) + next;
    }
    return {}; // a loop of links
}

// Opens a new, hidden temporary file beside target. O_EXCL makes a name taken by
// another writer (or left by a crash) a reason to try the next name, never to share it.
int CreateTempBeside(const std::string& target, mode_t mode, std::string& tempPath) {
    const std::string stem =
        FolderOf(target) + "." + NameOf(target) + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + std::to_string(g_tempCounter.fetch_add(1));
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd); // the rename is done; a failed folder flush only weakens durability
    ::close(fd);
}

} // namespace

FileReadStatus ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    // Without O_NONBLOCK a FIFO in the file's place would hold the program until someone
    // writes into it; it is refused below like anything else that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileReadStatus::Failed;
    }
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            bytes.clear();
            return FileReadStatus::Failed;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return FileReadStatus::Read;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const std::string target = ResolveTarget(path);
    if (target.empty())
        return false;
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (!replacing && errno != ENOENT)
        return false;
    // A read-only file is one its owner wants left alone; the rename would not ask.
    if (replacing &&
        (!S_ISREG(old.st_mode) || !(old.st_mode & S_IWUSR) || ::access(target.c_str(), W_OK) != 0))
        return false;

    std::string tempPath;
    const int fd = CreateTempBeside(target, replacing ? 0600 : 0666, tempPath);
    if (fd < 0)
        return false;
    bool ok = true;
    if (replacing) {
        // Owner first: changing it may clear mode bits that fchmod then sets again.
        (void)::fchown(fd, old.st_uid, old.st_gid); // only root may give a file away
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        const RenameFunction renameHook = g_rename.load();
        const char* from = tempPath.c_str();
        ok = (renameHook ? renameHook(from, target.c_str()) : ::rename(from, target.c_str())) == 0;
    }
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

void SetRenameForTesting(RenameFunction renameHook) {
    g_rename.store(renameHook);
}

} // namespace tarnwick
