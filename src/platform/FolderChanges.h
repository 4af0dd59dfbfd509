// What another process made in a folder since we last looked, and the lock under which
// Tarnwick processes make new files there: two runs meeting one new name at once (in two
// letter cases) must end with one file. The names come from inotify; where it cannot tell
// (no watch to be had, its queue overflowed), the caller reads the folder again.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

class FolderChanges {
public:
    // Starts watching the folder open as folderFd (-1: none; the descriptor stays the
    // caller's): made before the folder is read, so that nothing made after the reading is
    // missed. Watch and lock follow the folder opened, even if its path is renamed.
    explicit FolderChanges(int folderFd);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Takes an exclusive lock on the folder and returns what releases it, -1 when nothing
    // is held (no folder to lock, or a file system without locks). Release may be called
    // from any thread.
    int Acquire();
    static void Release(int held);

    // Holds the folder's lock while it lives.
    class Lock {
    public:
        explicit Lock(FolderChanges& changes) : m_fd(changes.Acquire()) {}
        ~Lock() { Release(m_fd); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        int m_fd;
    };

    // Appends the names made or moved into the folder since the last call (or since the
    // watch began); false when that cannot be known: then the folder must be read whole.
    bool NewNames(std::vector<std::string>& names);

private:
    int m_watch = -1;  // the inotify instance
    int m_lockFd = -1; // the folder opened again: a lock of its own, apart from the caller's
};

} // namespace tarnwick
