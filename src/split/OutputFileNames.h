// Maps the file names a split asks for to files in its output folder. Names that differ
// only in ASCII letter case go to one file, as on a case-insensitive file system: an
// existing file keeps its name, and a new file takes the case of the line that made it.
// In a double-byte code page only letters that are characters of their own fold; a trail
// byte is part of its character; the code page is given at construction.
// Every file gets a small number (its id) so writers can keep per-file state in arrays.
#pragma once

#include "CodePage.h"
#include "ShortNameKey.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class OutputFileNames {
public:
    // folder ends with '/'. Its names are read once, here.
    OutputFileNames(std::string folder, CodePage codePage);

    // The id of the file fileName + ".txt"; the first file handed out for a name is kept
    // for every later name that folds to the same. Ids are dense, from 0.
    std::uint32_t IdFor(std::string_view fileName) {
        const std::size_t size = fileName.size();
        if (size > kShortName)
            return LongIdFor(fileName);
        const ShortKey key = ShortKeyOf(fileName);
        const std::uint64_t hash = ShortHash(key, size);
        const std::size_t mask = m_spellings.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Spelling& spelling = m_spellings[slot];
            const std::uint64_t differ =
                (spelling.key.words[0] ^ key.words[0]) | (spelling.key.words[1] ^ key.words[1]) |
                (spelling.key.words[2] ^ key.words[2]) | (spelling.key.words[3] ^ key.words[3]);
            if (spelling.length == size && differ == 0)
                return spelling.id;
            if (spelling.length == kNoLength)
                return NewSpelling(fileName, hash);
        }
    }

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
    // are looked up by their exact bytes, without folding letter case. A slot is one cache
    // line. A short spelling (up to kShortName bytes, nearly every mail domain) is held in the
    // slot as four words that together cover all its bytes (ShortKey), so a lookup is four
    // loads, two wide multiplies and one comparison per word, with no branch on the name's
    // bytes or length; a longer one is hashed with XXH3 and compared with its bytes kept in
    // m_spellingBytes.
    struct alignas(64) Spelling {
        ShortKey key;             // short spellings only
        std::uint64_t hash = 0;   // of the key (short) or of the bytes (long)
        std::uint64_t offset = 0; // long spellings: of their bytes in m_spellingBytes
        std::uint32_t length = kNoLength;
        std::uint32_t id = 0;
    };
    static constexpr std::uint32_t kNoLength = 0xFFFFFFFFu; // a free slot

    // A spelling not seen before: its file, found or made, and remembered.
    std::uint32_t NewSpelling(std::string_view fileName, std::uint64_t hash);
    std::uint32_t LongIdFor(std::string_view fileName);
    std::uint32_t FoldedIdFor(std::string_view fileName);
    void RememberSpelling(std::string_view fileName, std::uint64_t hash, std::uint32_t id);
    std::size_t FreeSlot(std::uint64_t hash) const;
    void Insert(std::uint32_t id, std::uint64_t hash);
    void Grow();

    std::string m_folder;
    const CodePage m_codePage; // with lead bytes, letters fold by character
    std::vector<File> m_files;
    // Open addressing: each slot holds id + 1 (0 = empty) and the key's hash.
    std::vector<std::uint32_t> m_slotIds;
    std::vector<std::uint64_t> m_slotHashes;
    // Open addressing over exact spellings, at most half full; never empty.
    std::vector<Spelling> m_spellings;
    std::size_t m_spellingCount = 0;
    std::string m_spellingBytes;
};

} // namespace tarnwick
