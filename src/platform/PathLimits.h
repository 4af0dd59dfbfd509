// The file system's own limits on names, for code that must know in advance whether a
// name can be created (a dry run). Opening a path needs no such check: the system refuses
// a name or a path that is too long by itself (ENAMETOOLONG).
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

// The longest file name, in bytes, that the file system holding folder accepts. A folder
// that does not exist yet is asked about through its nearest existing parent; NAME_MAX
// when nothing can be asked.
std::size_t MaxNameBytes(const std::string& folder);

} // namespace tarnwick
