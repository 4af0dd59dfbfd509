#include "split/OutputFileNames.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

constexpr std::string_view kExtension = ".txt";

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return folded;
}

bool EndsWithTxt(std::string_view folded) {
    return folded.size() >= kExtension.size() &&
           folded.substr(folded.size() - kExtension.size()) == kExtension;
}

} // namespace

OutputFileNames::OutputFileNames(const OutputFolder& folder, CodePage codePage, IdnForm idn)
    : m_folderFd(folder.Fd()), m_codePage(codePage), m_folding(codePage),
      m_idn(idn == IdnForm::None ? nullptr : std::make_unique<IdnMapping>(idn, codePage)),
      m_changes(folder.Fd()) {
    m_newNames.reserve(64); // most makings find a name or two, their own
    ReadFolder();
}

void OutputFileNames::ReadFolder() {
    std::vector<std::string> names;
    // A descriptor of its own: closedir closes it, and the folder's stays open.
    const int listFd =
        m_folderFd < 0 ? -1 : ::openat(m_folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd)) {
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    // Sorted, so that of two names differing only in case the same one always wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        Found(name);
}

void OutputFileNames::Found(std::string_view name) {
    // Every name asked for ends in ".txt"; no other file can ever be chosen. Only a
    // '.' can be a trail byte there, so the ending folds as bytes in any code page.
    if (!EndsWithTxt(Folded(name)))
        return;
    const std::string_view stem = name.substr(0, name.size() - kExtension.size());
    const auto known = m_folded.find(Key(stem));
    if (known == m_folded.end()) {
        const std::uint32_t id = FileFor(stem, stem, 0);
        // The file's own spelling, ".txt" included ("A.TXT" stays so).
        m_names[id] = name;
        m_onDisk[id] = true;
    } else if (!m_onDisk[known->second]) {
        // Another run made the file this one was about to make: one file for both.
        m_names[known->second] = name;
        m_onDisk[known->second] = true;
    }
}

void OutputFileNames::LookAgain() {
    m_newNames.clear();
    if (m_changes.NewNames(m_newNames)) {
        for (const std::string& name : m_newNames)
            Found(name);
    } else {
        ReadFolder(); // what was made meanwhile cannot be told apart: all of it again
    }
}

int OutputFileNames::ClaimForOpening(std::span<const std::uint32_t> ids,
                                     std::vector<std::uint32_t>& toMake) {
    toMake.clear();
    if (std::all_of(ids.begin(), ids.end(), [this](std::uint32_t id) { return m_onDisk[id]; }))
        return -1;
    toMake.reserve(ids.size()); // nothing to fail for memory while the lock is held
    const int held = m_changes.Acquire();
    LookAgain();
    for (const std::uint32_t id : ids) {
        if (!m_onDisk[id]) {
            toMake.push_back(id);
            m_onDisk[id] = true; // once the caller has opened it
        }
    }
    if (toMake.empty()) {
        FolderChanges::Release(held);
        return -1;
    }
    return held;
}

void OutputFileNames::MakeFiles(std::span<const std::uint32_t> ids) {
    const FolderChanges::Lock lock(m_changes);
    LookAgain();
    for (const std::uint32_t id : ids) {
        if (m_onDisk[id])
            continue;
        // Made empty, as the append will find it, without opening it: a name taken by a
        // link, a FIFO or anything else, or too long, fails here as the append will, and
        // the append tells why.
        ::mknodat(m_folderFd, m_names[id].c_str(), S_IFREG | 0666, 0);
        m_onDisk[id] = true;
    }
}

std::uint32_t OutputFileNames::AddFile(std::string name) {
    const auto id = static_cast<std::uint32_t>(m_names.size());
    m_names.push_back(std::move(name));
    m_unkeptRecords.push_back(0);
    // Its name derives from a name in the folder, so no other run makes it in another case.
    m_onDisk.push_back(true);
    return id;
}

OutputFileNames::~OutputFileNames() = default;

std::string OutputFileNames::Key(std::string_view fileName) {
    if (m_idn) {
        if (std::optional<std::string> ace = m_idn->AceOf(fileName))
            return std::move(*ace);
    }
    return m_folding.Key(fileName);
}

std::string OutputFileNames::AddressKey(std::string_view domain) {
    if (m_idn) {
        if (const std::optional<std::string> name = m_idn->NameOf(domain))
            return Key(*name);
    }
    return m_folding.Key(domain);
}

void OutputFileNames::SetGrouping(GroupBy by, CodePage codePage) {
    m_grouping = by == GroupBy::Domain ? nullptr : std::make_unique<DomainGrouping>(by, codePage);
}

std::uint32_t OutputFileNames::NewSpelling(std::string_view fileName) {
    if (!m_idn)
        return FileFor(fileName, Grouped(fileName), 1);
    const std::optional<std::string> name = m_idn->NameOf(fileName);
    if (!name) {
        Remember(fileName, kRefused, 1); // asked again, it is refused without a mapping
        return kRefused;
    }
    return FileFor(fileName, Grouped(*name), 1);
}

std::uint32_t OutputFileNames::FileFor(std::string_view spelling, std::string_view name,
                                       std::int64_t records) {
    const auto id = static_cast<std::uint32_t>(m_names.size());
    const auto [file, added] = m_folded.try_emplace(Key(name), id);
    if (added) {
        std::string fileName;
        fileName.reserve(name.size() + kExtension.size());
        fileName.append(name).append(kExtension);
        m_names.push_back(std::move(fileName));
        m_unkeptRecords.push_back(0);
        m_onDisk.push_back(false);
    }
    // With international names, a file's own name is no domain asked for: a name the
    // mapping refuses is refused whatever the folder holds.
    if (!m_idn || records > 0)
        Remember(spelling, file->second, records);
    return file->second;
}

void OutputFileNames::Remember(std::string_view spelling, std::uint32_t id, std::int64_t records) {
    // A list that spells one name in ever new letter cases must not grow this without
    // end: past a few spellings per file the folded lookup answers alone.
    if (m_spellings.size() < 4 * m_names.size() + 1024)
        m_additions +=
            m_spellings.try_emplace(std::string(spelling), SpellingEntry{id, records}).second ? 1
                                                                                              : 0;
    else if (id != kRefused)
        m_unkeptRecords[id] += records;
}

std::vector<std::vector<Spelling>> OutputFileNames::SpellingsById() const {
    std::vector<std::vector<Spelling>> spellings(m_names.size());
    for (const auto& [bytes, entry] : m_spellings) {
        if (entry.records > 0 && entry.id != kRefused)
            spellings[entry.id].push_back({bytes, entry.records});
    }
    return spellings;
}

} // namespace tarnwick
