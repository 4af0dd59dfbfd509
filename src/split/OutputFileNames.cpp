#include "OutputFileNames.h"

#include "CharacterWalk.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarnwick {
namespace {

constexpr std::string_view kExtension = ".txt";

// Lower-cases the ASCII letters of eight bytes at once; other bytes stay as they are.
std::uint64_t FoldWord(std::uint64_t word) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t heptets = word & kLow7;
    const std::uint64_t aboveZ = heptets + 0x2525252525252525ull; // high bit: > 'Z'
    const std::uint64_t fromA = heptets + 0x3F3F3F3F3F3F3F3Full;  // high bit: >= 'A'
    const std::uint64_t upper = ~word & (fromA ^ aboveZ) & kHigh;
    return word | (upper >> 2);
}

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * kMul;
    return hash ^ (hash >> 32);
}

std::uint64_t Load(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

// The last step of a hash whose low bits choose a slot: a product's low bits see only its
// factors' low bits, so its high half is folded back down.
std::uint64_t Finish(std::uint64_t hash) {
    hash *= kMul;
    return hash ^ (hash >> 32);
}

// Hashes name so that names differing only in ASCII letter case hash alike: setting bit
// 5 of every byte takes 'A'..'Z' onto 'a'..'z' (and a few other bytes onto each other,
// trail bytes among them, which costs no more than a comparison). Eight bytes at a time:
// this runs per record.
std::uint64_t CaselessHash(std::string_view name) {
    constexpr std::uint64_t kCaseBits = 0x2020202020202020ull;
    const std::size_t size = name.size();
    std::uint64_t hash = size * kMul;
    if (size < 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data(), size);
        return Finish(Mix(hash, word | kCaseBits));
    }
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8)
        hash = Mix(hash, Load(name.data() + at) | kCaseBits);
    if (at < size) {
        // The last eight bytes, overlapping some already done: only the new ones count.
        hash = Mix(hash, (Load(name.data() + size - 8) | kCaseBits) >> (8 * (8 - (size - at))));
    }
    return Finish(hash);
}

// Compares a and b of one size exactly. Inlined: it runs for every record, and the names
// are short, so the call cost more than the comparison.
[[gnu::always_inline]] inline bool SameExact(const char* a, const char* b, std::size_t size) {
    if (size < 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a, size);
        std::memcpy(&y, b, size);
        return x == y;
    }
    std::uint64_t differ = 0;
    for (std::size_t at = 0; at + 8 < size; at += 8)
        differ |= Load(a + at) ^ Load(b + at);
    return (differ | (Load(a + size - 8) ^ Load(b + size - 8))) == 0;
}

// Compares a and b of one size, eight bytes at a time, folding b's letters when fold.
bool SameBytes(const char* a, const char* b, std::size_t size, bool fold) {
    auto word = [fold](const char* at) { return fold ? FoldWord(Load(at)) : Load(at); };
    if (size < 8) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, a, size);
        std::memcpy(&y, b, size);
        return x == (fold ? FoldWord(y) : y);
    }
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        if (Load(a + at) != word(b + at))
            return false;
    }
    return Load(a + size - 8) == word(b + size - 8);
}

char FoldedByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = FoldedByte(c);
    return folded;
}

// Folds only the letters that are characters of their own: in a double-byte code page a
// trail byte in 'A'..'Z' is half of another character, and folding it would make two
// characters one.
std::string FoldedByCharacter(std::string_view name, CodePage codePage) {
    std::string folded(name);
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t next = NextCharacter(name, at, LastLeadByte::StandsAlone, codePage);
        if (next == at + 1)
            folded[at] = FoldedByte(folded[at]);
        at = next;
    }
    return folded;
}

// True when a byte of name is past ASCII: only such a byte can lead a double-byte
// character, so a name without one folds as bytes in any code page.
bool HasHighByte(std::string_view name) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t any = 0;
    if (name.size() < 8) {
        std::memcpy(&any, name.data(), name.size());
        return (any & kHigh) != 0;
    }
    for (std::size_t at = 0; at + 8 <= name.size(); at += 8)
        any |= Load(name.data() + at);
    return ((any | Load(name.data() + name.size() - 8)) & kHigh) != 0;
}

// Compares a folded key with a name of its size, folding the name as FoldedByCharacter.
bool SameByCharacter(std::string_view key, std::string_view name, CodePage codePage) {
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t next = NextCharacter(name, at, LastLeadByte::StandsAlone, codePage);
        if (next == at + 1 ? key[at] != FoldedByte(name[at])
                           : key.substr(at, 2) != name.substr(at, 2))
            return false;
        at = next;
    }
    return true;
}

bool EndsWithTxt(std::string_view folded) {
    return folded.size() >= kExtension.size() &&
           folded.substr(folded.size() - kExtension.size()) == kExtension;
}

} // namespace

OutputFileNames::OutputFileNames(std::string folder, CodePage codePage)
    : m_folder(std::move(folder)), m_codePage(codePage), m_spellings(1024) {
    m_slotIds.assign(1024, 0);
    m_slotHashes.assign(1024, 0);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(m_folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    // Sorted, so that of two names differing only in case the same one always wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Every name asked for ends in ".txt"; no other file can ever be chosen. Only a
        // '.' can be a trail byte there, so the ending folds as bytes in any code page.
        if (!EndsWithTxt(Folded(name)))
            continue;
        const std::uint32_t before = Count();
        const std::uint32_t id =
            IdFor(std::string_view(name).substr(0, name.size() - kExtension.size()));
        // A new entry takes the file's own spelling, ".txt" included ("A.TXT" stays so).
        if (id == before)
            m_files[id].path = m_folder + name;
    }
}

std::uint32_t OutputFileNames::NewSpelling(std::string_view fileName, std::uint64_t hash) {
    const std::uint32_t id = FoldedIdFor(fileName);
    RememberSpelling(fileName, hash, id);
    return id;
}

std::uint32_t OutputFileNames::LongIdFor(std::string_view fileName) {
    const std::uint64_t hash = XXH3_64bits(fileName.data(), fileName.size());
    const std::size_t mask = m_spellings.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Spelling& spelling = m_spellings[slot];
        if (spelling.length == kNoLength)
            break;
        if (spelling.hash == hash && spelling.length == fileName.size() &&
            SameExact(m_spellingBytes.data() + spelling.offset, fileName.data(), fileName.size()))
            return spelling.id;
    }
    return NewSpelling(fileName, hash);
}

std::size_t OutputFileNames::FreeSlot(std::uint64_t hash) const {
    const std::size_t mask = m_spellings.size() - 1;
    std::size_t slot = hash & mask;
    while (m_spellings[slot].length != kNoLength)
        slot = (slot + 1) & mask;
    return slot;
}

void OutputFileNames::RememberSpelling(std::string_view fileName, std::uint64_t hash,
                                       std::uint32_t id) {
    // A list that spells one name in ever new letter cases must not grow this without
    // end: past a few spellings per file the folded lookup answers alone.
    if (m_spellingCount >= 4 * m_files.size() + 1024)
        return;
    if ((m_spellingCount + 1) * 2 > m_spellings.size()) {
        std::vector<Spelling> old(m_spellings.size() * 2);
        old.swap(m_spellings);
        for (const Spelling& spelling : old) {
            if (spelling.length != kNoLength)
                m_spellings[FreeSlot(spelling.hash)] = spelling;
        }
    }
    Spelling& spelling = m_spellings[FreeSlot(hash)];
    spelling.hash = hash;
    spelling.length = static_cast<std::uint32_t>(fileName.size());
    spelling.id = id;
    if (fileName.size() <= kShortName) {
        spelling.key = ShortKeyOf(fileName);
    } else {
        spelling.offset = m_spellingBytes.size();
        m_spellingBytes.append(fileName);
    }
    ++m_spellingCount;
}

std::uint32_t OutputFileNames::FoldedIdFor(std::string_view fileName) {
    const std::uint64_t hash = CaselessHash(fileName);
    // Bytes fold word by word; characters are walked only where the code page has lead
    // bytes and the name holds a byte that can be one.
    const bool byCharacter = m_codePage.IsMultiByte() && HasHighByte(fileName);
    const std::size_t mask = m_slotIds.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_slotIds[slot];
        if (entry == 0)
            break;
        if (m_slotHashes[slot] != hash)
            continue;
        const File& file = m_files[entry - 1];
        if (file.key.size() != fileName.size())
            continue;
        // The spelling the file already has is by far the most common; then any other.
        if (SameBytes(file.path.data() + m_folder.size(), fileName.data(), fileName.size(), false))
            return entry - 1;
        if (byCharacter ? SameByCharacter(file.key, fileName, m_codePage)
                        : SameBytes(file.key.data(), fileName.data(), fileName.size(), true))
            return entry - 1;
    }
    std::string path;
    path.reserve(m_folder.size() + fileName.size() + kExtension.size());
    path.append(m_folder).append(fileName).append(kExtension);
    const auto id = static_cast<std::uint32_t>(m_files.size());
    m_files.push_back({byCharacter ? FoldedByCharacter(fileName, m_codePage) : Folded(fileName),
                       std::move(path), hash});
    // Kept at most half full, so probes stay short.
    if (m_files.size() * 2 > m_slotIds.size())
        Grow();
    else
        Insert(id, hash);
    return id;
}

void OutputFileNames::Insert(std::uint32_t id, std::uint64_t hash) {
    const std::size_t mask = m_slotIds.size() - 1;
    std::size_t slot = hash & mask;
    while (m_slotIds[slot] != 0)
        slot = (slot + 1) & mask;
    m_slotIds[slot] = id + 1;
    m_slotHashes[slot] = hash;
}

void OutputFileNames::Grow() {
    m_slotIds.assign(m_slotIds.size() * 2, 0);
    m_slotHashes.assign(m_slotIds.size(), 0);
    for (std::uint32_t id = 0; id < m_files.size(); ++id)
        Insert(id, m_files[id].hash);
}

} // namespace tarnwick
