#include "split/OutputFileNames.h"

#include "platform/CharacterWalk.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {
namespace {

constexpr std::string_view kExtension = ".txt";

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

bool EndsWithTxt(std::string_view folded) {
    return folded.size() >= kExtension.size() &&
           folded.substr(folded.size() - kExtension.size()) == kExtension;
}

} // namespace

OutputFileNames::OutputFileNames(int folderFd, CodePage codePage) : m_codePage(codePage) {
    std::vector<std::string> names;
    // A descriptor of its own: closedir closes it, and the folder's stays open.
    const int listFd =
        folderFd < 0 ? -1 : ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd)) {
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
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
            m_names[id] = name;
    }
}

std::uint32_t OutputFileNames::NewSpelling(std::string_view fileName) {
    const auto id = static_cast<std::uint32_t>(m_names.size());
    const auto [file, added] = m_folded.try_emplace(
        m_codePage.IsMultiByte() ? FoldedByCharacter(fileName, m_codePage) : Folded(fileName), id);
    if (added) {
        std::string name;
        name.reserve(fileName.size() + kExtension.size());
        name.append(fileName).append(kExtension);
        m_names.push_back(std::move(name));
    }
    // A list that spells one name in ever new letter cases must not grow this without
    // end: past a few spellings per file the folded lookup answers alone.
    if (m_spellings.size() < 4 * m_names.size() + 1024)
        m_spellings.try_emplace(std::string(fileName), file->second);
    return file->second;
}

} // namespace tarnwick
