#include "OutputFileNames.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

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

// A name folded eight bytes at a time and hashed, kept for the comparison that follows:
// this runs for every record, so nothing is copied that need not be. Words past the
// first kWords are folded again when compared.
struct FoldedName {
    static constexpr std::size_t kWords = 8;
    std::uint64_t words[kWords];
    std::uint64_t hash;
};

// The bytes of name at [at, at + 8), when name has at least eight bytes.
std::uint64_t FoldedWord(std::string_view name, std::size_t at) {
    return FoldWord(Load(name.data() + at));
}

FoldedName FoldAndHash(std::string_view name) {
    FoldedName folded;
    const std::size_t size = name.size();
    std::uint64_t hash = size * kMul;
    if (size < 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data(), size);
        folded.words[0] = FoldWord(word);
        hash = Mix(hash, folded.words[0]);
    } else {
        std::size_t at = 0;
        for (std::size_t i = 0; at + 8 <= size; at += 8, ++i) {
            const std::uint64_t word = FoldedWord(name, at);
            if (i < FoldedName::kWords)
                folded.words[i] = word;
            hash = Mix(hash, word);
        }
        if (at < size) {
            // The last eight bytes, overlapping some already done: only the new ones count.
            hash = Mix(hash, FoldedWord(name, size - 8) >> (8 * (8 - (size - at))));
        }
    }
    hash *= 0xBF58476D1CE4E5B9ull;
    folded.hash = hash ^ (hash >> 31);
    return folded;
}

// True when name, folded, equals key (already folded).
bool FoldedEquals(std::string_view key, std::string_view name, const FoldedName& folded) {
    const std::size_t size = name.size();
    if (key.size() != size)
        return false;
    if (size < 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, key.data(), size);
        return word == folded.words[0];
    }
    for (std::size_t at = 0, i = 0; at + 8 <= size; at += 8, ++i) {
        const std::uint64_t word = i < FoldedName::kWords ? folded.words[i] : FoldedWord(name, at);
        if (Load(key.data() + at) != word)
            return false;
    }
    return Load(key.data() + size - 8) == FoldedWord(name, size - 8);
}

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

bool EndsWithTxt(std::string_view folded) {
    return folded.size() >= kExtension.size() &&
           folded.substr(folded.size() - kExtension.size()) == kExtension;
}

} // namespace

OutputFileNames::OutputFileNames(std::string folder) : m_folder(std::move(folder)) {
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
        // Every name asked for ends in ".txt"; no other file can ever be chosen.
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

std::uint32_t OutputFileNames::IdFor(std::string_view fileName) {
    const FoldedName folded = FoldAndHash(fileName);
    const std::uint64_t hash = folded.hash;
    const std::size_t mask = m_slotIds.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_slotIds[slot];
        if (entry == 0)
            break;
        if (m_slotHashes[slot] == hash && FoldedEquals(m_files[entry - 1].key, fileName, folded))
            return entry - 1;
    }
    std::string path;
    path.reserve(m_folder.size() + fileName.size() + kExtension.size());
    path.append(m_folder).append(fileName).append(kExtension);
    const auto id = static_cast<std::uint32_t>(m_files.size());
    m_files.push_back({Folded(fileName), std::move(path), hash});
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
