// Maps the file names a split asks for to files in its output folder. Names that differ
// only in ASCII letter case go to one file, as on a case-insensitive file system: an
// existing file keeps its name, and a new file takes the case of the line that made it.
// In a double-byte code page only letters that are characters of their own fold; a trail
// byte is part of its character. The code page in force at construction holds throughout.
// Every file gets a small number (its id) so writers can keep per-file state in arrays.
#pragma once

#include "platform/CodePage.h"
#include "split/KeyedNameHash.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class OutputFileNames {
public:
    // The names of the folder open as folderFd are read once, here; a negative folderFd is
    // a folder that is not there yet.
    OutputFileNames(int folderFd, CodePage codePage);

    // The id of the file fileName + ".txt"; the first file handed out for a name is kept
    // for every later name that folds to the same. Ids are dense, from 0.
    std::uint32_t IdFor(std::string_view fileName) {
        const auto found = m_spellings.find(fileName);
        return found != m_spellings.end() ? found->second : NewSpelling(fileName);
    }

    // The file's name within the folder, with its ".txt"; valid until the next IdFor.
    const std::string& Name(std::uint32_t id) const { return m_names[id]; }

    // How many ids exist (existing files of the folder included).
    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_names.size()); }

private:
    using Table =
        boost::unordered_flat_map<std::string, std::uint32_t, KeyedNameHash, std::equal_to<>>;

    // A spelling not seen before: its file, found by the folded name or made, and remembered.
    std::uint32_t NewSpelling(std::string_view fileName);

    const CodePage m_codePage;        // with lead bytes, letters fold by character
    std::vector<std::string> m_names; // by id: the name as it stands on disk (or will)
    // Every line asks for a name, and nearly always in a spelling asked for before: those
    // are looked up by their exact bytes, without folding letter case.
    Table m_spellings;
    Table m_folded; // ASCII letters folded to lower case
};

} // namespace tarnwick
