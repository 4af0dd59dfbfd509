// Maps the file names a split asks for to paths in its output folder. Names that differ
// only in ASCII letter case go to one file, as on a case-insensitive file system: an
// existing file keeps its name, and a new file takes the case of the line that made it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

class OutputFileNames {
public:
    // folder ends with '/'. Its names are read once, here.
    explicit OutputFileNames(std::string folder);

    // The path for fileName + ".txt"; the first path handed out for a name is kept for
    // every later name that folds to the same. Valid until the object is destroyed.
    const std::string& PathFor(std::string_view fileName);

    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_key; // scratch for the folded name
    std::unordered_map<std::string, std::string> m_paths;
};

} // namespace tarnwick
