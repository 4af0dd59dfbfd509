// --dedupe: which records are duplicates of one their output file has already. An
// address is its local part, byte for byte, and its domain as output files are named by
// it (letter case folded, international names mapped: OutputFileNames::AddressKey).
// Where every file holds one domain, the file stands for the domain; where a file holds
// many (one file for all, files by site or top-level domain) the domain is kept too.
// An address is kept for its file when its record is handed to the writer, before the
// writing, so every writer (one record at a time, gathering, a dry run) drops the same
// records. With earlier runs taken in (DedupeMode::Folder) a file's records are read once,
// under its lock, when the run's first record for it comes.
#pragma once

#include "platform/CodePage.h"
#include "platform/FileIdentity.h"
#include "platform/OutputFileReader.h"
#include "split/KeptAddresses.h"
#include "split/KeyedNameHash.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class OutputFileNames;

enum class DedupeMode {
    Off,
    Run,    // addresses this run wrote to the file
    Folder, // and those the file held before
};

struct DedupeOptions {
    DedupeMode mode = DedupeMode::Off;
    std::size_t maxBytes = 0; // the bound on the addresses kept (KeptAddresses)
    // Each output file holds one domain's records: neither one file for all nor grouped.
    bool domainPerFile = true;
    CodePage codePage;
    // Records are CSV rows whose address is field column (from 1), fields separated by
    // delimiter; with header, a file's first row names the columns and is no record.
    bool rows = false;
    std::size_t column = 0;
    char delimiter = ',';
    bool header = false;
    // About how many addresses the run will keep (0: unknown), to size the table for.
    std::size_t expected = 0;
};

// Thrown when the records of an output file could not be read (they must not pass for
// none): the job ends, as after a failed write.
struct DedupeReadFailure {
    std::string path; // as messages show it
    int error = 0;
};

class RecordDedupe {
public:
    // The reading of a file goes to its end unless ReadLimit says otherwise.
    static constexpr std::int64_t kWholeFile = -1;

    explicit RecordDedupe(const DedupeOptions& options);

    // True when file id's earlier records are still to be read before its first record is
    // decided on (Folder, or Run going on from earlier runs, and the file not read yet).
    bool Unread(std::uint32_t id) const {
        return m_readsFiles && (id >= m_read.size() || !m_read[id]);
    }
    // Reads file id's records (its name in the folder: name, shown as shown) under its
    // shared lock and keeps their addresses, up to the limit ReadLimit gives (the whole
    // file by default; in Run mode only the span SetEarlierRuns gives). A missing file holds
    // none; a file that is no output file (a link, not a regular file, the list) is not
    // read: its writing will refuse it. False when a
    // stop came while another writer held the lock (the file stays unread). Throws
    // DedupeReadFailure when it cannot be read, KeptAddressesFull past the bound.
    bool ReadFile(std::uint32_t id, OutputFileNames& names, int folderFd, const char* name,
                  const FileIdentity& list, const LockWait* wait, const std::string& shown);
    // Keeps the addresses of the records that start in bytes [from, to) of file id, open in
    // file (for a run that goes on where another ended: what that run wrote is in its set).
    // A record cut by to counts as a record. Throws as ReadFile.
    void KeepRange(std::uint32_t id, OutputFileNames& names, OutputFileReader& file,
                   std::int64_t from, std::int64_t to, const std::string& shown);
    // How far ReadFile reads file id (its name in the folder given): kWholeFile, or a
    // size (bytes past it are not read).
    void
    SetReadLimit(std::function<std::int64_t(std::uint32_t id, const std::string& name)> limit) {
        m_readLimit = std::move(limit);
    }
    // Run mode, for a run that goes on where others ended (--resume): bytes [from, to) of
    // a file (its name in the folder given) are what those runs wrote to it, whose
    // addresses count as this run's; from < 0: they wrote nothing to it. ReadFile then
    // reads those bytes when file id's first record comes.
    struct Span {
        std::int64_t from = -1;
        std::int64_t to = -1;
    };
    void SetEarlierRuns(std::function<Span(std::uint32_t id, const std::string& name)> span) {
        m_earlierRuns = std::move(span);
        m_readsFiles = true;
    }

    // True when the address (local part and domain, as the record names them) is new for
    // file id: it is kept now. False for a duplicate. Throws KeptAddressesFull.
    // line: the record's line number, for what Prefetch was told of it.
    bool Admit(std::uint32_t id, std::string_view local, std::string_view domain,
               OutputFileNames& names, std::int64_t line = 0) {
        if (m_options.domainPerFile) [[likely]] {
            const Ahead& ahead = m_ahead[static_cast<std::size_t>(line) % kAheadLines];
            // The same line's very bytes for the same file: the hash taken then holds.
            if (ahead.line == line && line > 0 && ahead.id == id && ahead.local == local.data() &&
                ahead.size == local.size())
                return m_kept.Insert(id, 0, local, ahead.hash);
            return m_kept.Insert(id, 0, local);
        }
        return m_kept.Insert(id, DomainId(domain, names), local);
    }

    // Whether Prefetch does anything (where a file holds many domains the domain's id is
    // had only at the record's Admit).
    bool FetchesAhead() const { return m_options.domainPerFile; }
    // Fetches ahead the place of the table the Admit of line number line, some lines
    // ahead, will look at, and keeps the address's hash for it. A hint, which changes
    // nothing; only where the file stands for the domain.
    void Prefetch(std::int64_t line, std::uint32_t id, std::string_view local) {
        if (!FetchesAhead() || line <= 0)
            return;
        Ahead& ahead = m_ahead[static_cast<std::size_t>(line) % kAheadLines];
        ahead = {line, m_kept.HashFor(id, 0, local), local.data(), local.size(), id};
        m_kept.PrefetchSlot(ahead.hash);
        // A line told of a little earlier has its slot in the cache by now: the entry it
        // points to (a duplicate's, to compare with) is fetched next.
        const std::int64_t nearer = line - kEntryLag;
        const Ahead& near = m_ahead[static_cast<std::size_t>(nearer) % kAheadLines];
        if (nearer > 0 && near.line == nearer)
            m_kept.PrefetchEntry(near.hash);
    }

    KeptAddresses& Kept() { return m_kept; }

private:
    // The number of the domain's address key, the same for every spelling of it; 1 up.
    std::uint32_t DomainId(std::string_view domain, OutputFileNames& names);
    // One record read from a file, kept for file id unless it names another file's domain
    // where the file stands for its domain (fileDomain).
    // stable: record stays where it is until KeepPending.
    void KeepRecord(std::uint32_t id, std::uint32_t fileDomain, std::string_view record,
                    OutputFileNames& names, bool stable);
    // Keeps an address for file id, now or (stable) with the next few (KeepPending).
    void Keep(std::uint32_t id, std::uint32_t domain, std::string_view local, bool stable);
    void KeepPending(std::uint32_t id);
    void MarkRead(std::uint32_t id);

    using Ids =
        boost::unordered_flat_map<std::string, std::uint32_t, KeyedNameHash, std::equal_to<>>;

    DedupeOptions m_options;
    KeptAddresses m_kept;
    Ids m_spellings;          // a domain as records spell it -> its id
    Ids m_keys;               // an address key -> its id
    std::vector<bool> m_read; // by file id: its earlier records were read
    std::function<std::int64_t(std::uint32_t, const std::string&)> m_readLimit;
    std::string m_block; // reused for reading
    std::string m_carry; // a record across two blocks, or a row across lines
    std::string m_scratch;
    struct Pending {
        std::string_view local;
        std::uint32_t domain;
        std::uint64_t hash; // KeptAddresses::HashFor's
    };
    static constexpr std::size_t kPendingRecords = 64;
    std::vector<Pending> m_pending; // records read, kept a few at a time
    std::string m_lastSpelling;     // the domain of the last record read, and its id
    std::uint32_t m_lastDomain = 0;
    // What Prefetch was told of the lines ahead, by line number modulo kAheadLines.
    struct Ahead {
        std::int64_t line = 0;
        std::uint64_t hash = 0;
        const char* local = nullptr;
        std::size_t size = 0;
        std::uint32_t id = 0;
    };
    static constexpr std::size_t kAheadLines = 32;
    // How many lines after its slot a line's entry is fetched (less than the job fetches
    // ahead, so it comes before the line's Admit).
    static constexpr std::int64_t kEntryLag = 8;
    Ahead m_ahead[kAheadLines];
    std::function<Span(std::uint32_t, const std::string&)> m_earlierRuns;
    bool m_readsFiles = false; // Unread can be true
};

} // namespace tarnwick
