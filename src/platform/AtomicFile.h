// Whole-file reads and crash-safe replacement of small files such as the settings file:
// the new contents go to a temporary file in the same folder, are flushed to disk and
// then renamed over the old file, so a crash or a full disk leaves the old file or the
// new one, never a torn one.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

enum class FileReadStatus {
    Read,
    Missing, // no file of that name
    Failed,  // the file is there but could not be read (access denied, a folder, ...)
};

// Anything but a regular file (a FIFO, a device, a folder) is Failed at once, never waited on.
FileReadStatus ReadWholeFile(const std::string& path, std::string& bytes);

// Replaces the file's contents with bytes, or creates the file. A file that was there keeps
// its permission bits (and its owner where the process may set it); a new one gets 0666
// less the umask. Anything but a regular file (a FIFO, a device, a folder) is never written.
// A symbolic link is followed, so the file it points to is replaced, not the link, but only
// when every link on the way and that file belong to the user running the program; otherwise
// nothing is written. On failure the old file is untouched, no temporary file stays, and
// false comes back.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Makes WriteFileAtomically use another rename, so a test can make the last step fail;
// nullptr goes back to the system's rename.
using RenameFunction = int (*)(const char* from, const char* to);
void SetRenameForTesting(RenameFunction renameHook);

} // namespace tarnwick
