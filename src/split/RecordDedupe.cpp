#include "split/RecordDedupe.h"

#include "platform/CString.h"
#include "split/CsvRows.h"
#include "split/OutputFileNames.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {
namespace {

constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::string_view kExtension = ".txt";
// What one entry of the domain tables costs beside its bytes, about.
constexpr std::size_t kIdEntryBytes = sizeof(std::string) + sizeof(std::uint32_t) + 8;
// How many records ahead of the one being kept the table's place is fetched.
constexpr std::size_t kPendingAhead = 16;

} // namespace

RecordDedupe::RecordDedupe(const DedupeOptions& options)
    : m_options(options), m_kept(options.maxBytes),
      m_readsFiles(options.mode == DedupeMode::Folder) {
    m_kept.Reserve(options.expected);
}

std::uint32_t RecordDedupe::DomainId(std::string_view domain, OutputFileNames& names) {
    if (const auto known = m_spellings.find(domain); known != m_spellings.end())
        return known->second;
    std::string key = names.AddressKey(domain);
    const auto next = static_cast<std::uint32_t>(m_keys.size() + 1);
    m_kept.AddOutsideBytes(2 * kIdEntryBytes + key.size() + domain.size());
    const std::uint32_t id = m_keys.try_emplace(std::move(key), next).first->second;
    m_spellings.try_emplace(std::string(domain), id);
    return id;
}

void RecordDedupe::MarkRead(std::uint32_t id) {
    if (id >= m_read.size())
        m_read.resize(std::max<std::size_t>(id + 1, m_read.size() * 2), false);
    m_read[id] = true;
}

bool RecordDedupe::ReadFile(std::uint32_t id, OutputFileNames& names, int folderFd,
                            const char* name, const FileIdentity& list, const LockWait* wait,
                            const std::string& shown) {
    // In Run mode only what earlier runs of this one wrote counts.
    Span span{0, m_readLimit ? m_readLimit(id, name) : kWholeFile};
    if (m_options.mode != DedupeMode::Folder) {
        span = m_earlierRuns ? m_earlierRuns(id, name) : Span{};
        if (span.from < 0) {
            MarkRead(id);
            return true;
        }
    }
    OutputFileReader file;
    const ReadStatus status =
        folderFd < 0 ? ReadStatus::Missing : file.Open(folderFd, name, list, wait);
    switch (status) {
    case ReadStatus::Stopped:
        return false;
    case ReadStatus::Failed:
        throw DedupeReadFailure{shown, file.Error()};
    case ReadStatus::Missing:
    case ReadStatus::Refused:
        MarkRead(id);
        return true;
    case ReadStatus::Read:
        break;
    }
    std::int64_t to = span.to;
    if (to < 0 || to > file.Size())
        to = file.Size();
    KeepRange(id, names, file, std::min(span.from, to), to, shown);
    MarkRead(id);
    return true;
}

void RecordDedupe::KeepRange(std::uint32_t id, OutputFileNames& names, OutputFileReader& file,
                             std::int64_t from, std::int64_t to, const std::string& shown) {
    // Where a file stands for its domain, its records of another domain (a file made by
    // hand) can equal none this run writes to it.
    std::uint32_t fileDomain = 0;
    if (m_options.domainPerFile) {
        std::string_view stem = names.Name(id);
        stem.remove_suffix(std::min(stem.size(), kExtension.size()));
        fileDomain = DomainId(stem, names);
    }
    // A header row, when the file starts with one, is no record.
    bool header = m_options.rows && m_options.header && from == 0;
    m_carry.clear();
    // stable: the line's bytes stay where they are until the block is read past.
    const auto take = [&](std::string_view line, bool stable) {
        const bool crLf = !line.empty() && line.back() == '\r';
        if (crLf)
            line.remove_suffix(1);
        if (!m_options.rows) {
            KeepRecord(id, fileDomain, line, names, stable);
            return;
        }
        // A row goes on while its line ends inside quotes; its lines keep their ends.
        const bool gathering = !m_carry.empty();
        if (gathering || EndsInsideQuotes(line, m_options.delimiter, m_options.codePage)) {
            if (gathering)
                m_carry += line;
            else
                m_carry.assign(line);
            // A line break inside quotes is the row's own, CR and all.
            if (EndsInsideQuotes(m_carry, m_options.delimiter, m_options.codePage)) {
                m_carry += crLf ? "\r\n" : "\n";
                return;
            }
            line = m_carry;
        }
        if (header)
            header = false;
        else
            KeepRecord(id, fileDomain, line, names, false);
        m_carry.clear();
    };
    m_pending.clear();
    std::string partial; // a line across two blocks
    for (std::int64_t at = from; at < to;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(to - at, kReadBlock));
        const long got = file.Read(at, m_block, want);
        if (got < 0)
            throw DedupeReadFailure{shown, file.Error()};
        if (got == 0)
            break; // cut shorter than its size under the lock: nothing more to read
        at += got;
        std::string_view bytes = m_block;
        while (const void* lf = std::memchr(bytes.data(), '\n', bytes.size())) {
            const auto length =
                static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
            if (partial.empty()) {
                take(bytes.substr(0, length), true);
            } else {
                partial.append(bytes.substr(0, length));
                take(partial, false);
                partial.clear();
            }
            bytes.remove_prefix(length + 1);
        }
        KeepPending(id); // before the block is read over
        partial.append(bytes);
    }
    // The last record, torn (a killed writer) or cut by to: a record all the same.
    if (!partial.empty())
        take(partial, false);
    if (!m_carry.empty()) {
        m_carry.pop_back(); // the line end added for a next line that never came
        if (!m_carry.empty() && m_carry.back() == '\r')
            m_carry.pop_back();
        if (!header)
            KeepRecord(id, fileDomain, m_carry, names, false);
        m_carry.clear();
    }
    KeepPending(id);
}

void RecordDedupe::Keep(std::uint32_t id, std::uint32_t domain, std::string_view local,
                        bool stable) {
    if (!stable) {
        KeepPending(id); // in the order of the file
        m_kept.Insert(id, domain, local);
        return;
    }
    m_pending.push_back({local, domain, m_kept.HashFor(id, domain, local)});
    // The first few of a batch are fetched as they come, the others by KeepPending.
    if (m_pending.size() <= kPendingAhead)
        m_kept.PrefetchSlot(m_pending.back().hash);
    if (m_pending.size() == kPendingRecords)
        KeepPending(id);
}

void RecordDedupe::KeepPending(std::uint32_t id) {
    // The table's places for the records a few ahead are fetched while these are kept:
    // a file's addresses land all over a table larger than the cache.
    const std::size_t count = m_pending.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kPendingAhead < count)
            m_kept.PrefetchSlot(m_pending[i + kPendingAhead].hash);
        m_kept.Insert(id, m_pending[i].domain, m_pending[i].local, m_pending[i].hash);
    }
    m_pending.clear();
}

void RecordDedupe::KeepRecord(std::uint32_t id, std::uint32_t fileDomain, std::string_view record,
                              OutputFileNames& names, bool stable) {
    std::string_view address = record;
    if (m_options.rows && !FindCsvField(record, m_options.column, m_options.delimiter,
                                        m_options.codePage, m_scratch, address))
        return;
    std::size_t at = address.find('@');
    if (m_options.codePage.IsMultiByte()) {
        const int found = FindInText(address, "@", m_options.codePage);
        at = found < 0 ? std::string_view::npos : static_cast<std::size_t>(found);
    }
    if (at == std::string_view::npos || at + 1 == address.size())
        return;
    const std::string_view local = address.substr(0, at);
    // A file's records nearly all spell their domain alike.
    const std::string_view spelling = address.substr(at + 1);
    if (spelling != m_lastSpelling || m_lastSpelling.empty()) {
        m_lastDomain = DomainId(spelling, names);
        m_lastSpelling.assign(spelling);
    }
    const std::uint32_t domain = m_lastDomain;
    stable = stable && !m_options.rows; // a field's value may be unescaped into scratch
    if (m_options.domainPerFile) {
        if (domain == fileDomain)
            Keep(id, 0, local, stable);
        return;
    }
    Keep(id, domain, local, stable);
}

} // namespace tarnwick
