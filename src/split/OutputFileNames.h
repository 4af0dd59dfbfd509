// Maps the file names a split asks for to files in its output folder. Names that differ
// only in letter case go to one file, as on a case-insensitive file system (NameFolding:
// every letter of the code page's character set, by Unicode simple case folding): an
// existing file keeps its name, and a new file takes the case of the line that made it.
// With international domain names mapped, the Unicode and ACE forms of a name are one file
// too. The code page in force at construction holds throughout.
// Every file gets a small number (its id) so writers can keep per-file state in arrays.
#pragma once

#include "platform/CodePage.h"
#include "platform/FolderChanges.h"
#include "platform/OutputFolder.h"
#include "split/DomainGrouping.h"
#include "split/IdnMapping.h"
#include "split/KeyedNameHash.h"
#include "split/NameFolding.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class OutputFileNames {
    struct SpellingEntry;

public:
    // The names of folder, which outlives this, are read once, here (none when it is not
    // there yet). With idn other than None, each name asked for is a domain mapped to that form of
    // international domain names (IdnMapping), and names that map to one ACE form are one
    // file: a file already in the folder in the other form too.
    OutputFileNames(const OutputFolder& folder, CodePage codePage, IdnForm idn = IdnForm::None);
    ~OutputFileNames();

    // A spelling asked for before, as Find found it. IdFor(found, fileName) answers as
    // IdFor(fileName) and counts as it does, without a second lookup while no spelling has
    // been added since (the table may have moved its entries then: it looks fileName up).
    class FoundSpelling {
        friend class OutputFileNames;
        SpellingEntry* m_entry = nullptr;
        std::uint64_t m_additions = 0;
    };
    // True, with what IdFor(found, fileName) needs, when fileName was asked for before;
    // counts nothing.
    bool Find(std::string_view fileName, FoundSpelling& found) {
        const auto entry = m_spellings.find(fileName);
        if (entry == m_spellings.end())
            return false;
        found.m_entry = &entry->second;
        found.m_additions = m_additions;
        return true;
    }
    // The id of found's file (kRefused where its name is refused).
    static std::uint32_t IdOf(const FoundSpelling& found) { return found.m_entry->id; }
    std::uint32_t IdFor(const FoundSpelling& found, std::string_view fileName) {
        if (found.m_additions != m_additions) [[unlikely]]
            return IdFor(fileName);
        ++found.m_entry->records;
        return found.m_entry->id;
    }

    // IdFor's answer for a domain the mapping of international names refuses.
    static constexpr std::uint32_t kRefused = 0xFFFFFFFF;

    // The id of the file fileName + ".txt" (with international names mapped: of the file
    // of the domain's mapped name), or kRefused; the first file handed out for a name is
    // kept for every later name that folds to the same. Ids are dense, from 0. Each call
    // counts one record for the spelling (SpellingsById).
    std::uint32_t IdFor(std::string_view fileName) {
        const auto found = m_spellings.find(fileName);
        if (found == m_spellings.end())
            return NewSpelling(fileName);
        ++found->second.records;
        return found->second.id;
    }

    // By id: the spellings asked for the file, with how many records asked for each (in
    // no order), and the records of spellings past those kept (see NewSpelling).
    std::vector<std::vector<Spelling>> SpellingsById() const;
    std::int64_t UnkeptSpellingRecords(std::uint32_t id) const { return m_unkeptRecords[id]; }

    // Makes file id, when it is not in the folder yet, under the folder's lock: unless
    // another run has meanwhile made a file of the same folded name, which id then takes.
    // After it the file exists, or making it failed (its writing will tell why). Cheap
    // for a file known to exist.
    void Claim(std::uint32_t id) {
        if (!m_onDisk[id])
            MakeFiles({&id, 1});
    }
    // The same for many files at once, under one taking of the lock, but the files not in
    // the folder yet are left to the caller (into toMake): it makes them by opening them
    // (O_CREAT), on as many threads as it likes, and then lets go of the lock with
    // FolderChanges::Release(the value returned); -1 when no lock is held.
    int ClaimForOpening(std::span<const std::uint32_t> ids, std::vector<std::uint32_t>& toMake);

    // An id for a file of the folder that no name asked for leads to (a part file of
    // PartFiles), by its name as it stands in the folder; it is made by its first open.
    std::uint32_t AddFile(std::string name);

    // Each name asked for from now on goes to its group's file (after the mapping of
    // international names, before letter case picks the file).
    void SetGrouping(GroupBy by, CodePage codePage);

    // The names that kept their ACE form (with idn Unicode only).
    IdnFallback Fallback() const { return m_idn ? m_idn->Fallback() : IdnFallback{}; }

    // The file's name within the folder, with its ".txt"; valid until the next IdFor or Claim.
    const std::string& Name(std::uint32_t id) const { return m_names[id]; }

    // What two domains share exactly when their addresses are one (--dedupe): the key of
    // the domain's file before grouping, after mapping international names (the folded
    // name when the mapping refuses it). Not cached: callers keep what they need.
    std::string AddressKey(std::string_view domain);

    // How many ids exist (existing files of the folder included).
    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_names.size()); }

private:
    struct SpellingEntry {
        std::uint32_t id;
        std::int64_t records;
    };
    using SpellingTable =
        boost::unordered_flat_map<std::string, SpellingEntry, KeyedNameHash, std::equal_to<>>;
    using Table =
        boost::unordered_flat_map<std::string, std::uint32_t, KeyedNameHash, std::equal_to<>>;

    // A spelling not seen before: its file, found by the folded name or made, and remembered.
    std::uint32_t NewSpelling(std::string_view fileName);
    std::string_view Grouped(std::string_view name) const {
        return m_grouping ? m_grouping->GroupOf(name) : name;
    }
    // The file of name, found by its key or made, and spelling remembered for it.
    std::uint32_t FileFor(std::string_view spelling, std::string_view name, std::int64_t records);
    void Remember(std::string_view spelling, std::uint32_t id, std::int64_t records);
    std::string Key(std::string_view fileName);
    // The folder's .txt names, as they are now, into the table.
    void ReadFolder();
    // A name found in the folder: a file of its own, or the file of an id not yet made.
    void Found(std::string_view name);
    void MakeFiles(std::span<const std::uint32_t> ids);
    // Under the folder's lock: the names other runs made since the last look.
    void LookAgain();

    int m_folderFd; // the folder's, which outlives this; negative when it is not there yet
    const CodePage m_codePage;        // with lead bytes, letters fold by character
    std::vector<std::string> m_names; // by id: the name as it stands on disk (or will)
    // Every line asks for a name, and nearly always in a spelling asked for before: those
    // are looked up by their exact bytes, without folding letter case.
    SpellingTable m_spellings;
    std::uint64_t m_additions = 0; // spellings added to m_spellings so far (FoundSpelling)
    Table m_folded;                // by NameFolding's key (or the ACE form)
    NameFolding m_folding;
    std::unique_ptr<IdnMapping> m_idn;          // with international names: their ACE form
    std::unique_ptr<DomainGrouping> m_grouping; // with names grouped: their group
    std::vector<std::int64_t> m_unkeptRecords;  // by id: records of spellings not kept
    std::vector<bool> m_onDisk;          // by id: the file was in the folder, or has been made
    FolderChanges m_changes;             // names other runs make after the folder was read
    std::vector<std::string> m_newNames; // what m_changes told, reused
};

} // namespace tarnwick
