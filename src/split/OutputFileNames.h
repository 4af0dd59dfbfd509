// Maps the file names a split asks for to files in its output folder. Names that differ
// only in ASCII letter case go to one file, as on a case-insensitive file system: an
// existing file keeps its name, and a new file takes the case of the line that made it.
// Every file gets a small number (its id) so writers can keep per-file state in arrays.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class OutputFileNames {
public:
    // folder ends with '/'. Its names are read once, here.
    explicit OutputFileNames(std::string folder);

    // The id of the file fileName + ".txt"; the first file handed out for a name is kept
    // for every later name that folds to the same. Ids are dense, from 0.
    std::uint32_t IdFor(std::string_view fileName);

    // The file's path (folder + name); valid until the next IdFor.
    const std::string& Path(std::uint32_t id) const { return m_files[id].path; }
    // The file's name within the folder, with its ".txt".
    std::string_view Name(std::uint32_t id) const {
        return std::string_view(m_files[id].path).substr(m_folder.size());
    }

    // How many ids exist (existing files of the folder included).
    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_files.size()); }
    const std::string& Folder() const { return m_folder; }

private:
    struct File {
        std::string key;  // the name without ".txt", ASCII letters folded to lower case
        std::string path; // folder + the name as it stands on disk (or will)
        std::uint64_t hash;
    };

    // Every line asks for a name, and nearly always in a spelling asked for before: those
    // are looked up by their exact bytes, without folding letter case.
    // A slot is one cache line and holds a short spelling's bytes itself, so a lookup
    // touches one line of memory instead of two.
    struct alignas(64) Spelling {
        static constexpr std::size_t kInline = 40;
        std::uint64_t hash = 0;
        std::uint32_t id = kNoId;
        std::uint32_t length = 0;
        std::uint64_t offset = 0; // of its bytes in m_spellingBytes
        char bytes[kInline] = {}; // the first bytes, all of them when they fit
    };
    static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

    std::uint32_t FoldedIdFor(std::string_view fileName);
    void RememberSpelling(std::string_view fileName, std::uint64_t hash, std::uint32_t id);
    void Insert(std::uint32_t id, std::uint64_t hash);
    void Grow();

    std::string m_folder;
    std::vector<File> m_files;
    // Open addressing: each slot holds id + 1 (0 = empty) and the key's hash.
    std::vector<std::uint32_t> m_slotIds;
    std::vector<std::uint64_t> m_slotHashes;
    // Open addressing over exact spellings, at most half full.
    std::vector<Spelling> m_spellings;
    std::size_t m_spellingCount = 0;
    std::string m_spellingBytes;
};

} // namespace tarnwick
