#include "split/PartFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarnwick {

PartFiles::PartFiles(OutputFileNames& names, const OutputFolder& folder, Counter count)
    : m_names(names), m_folder(folder), m_count(std::move(count)) {}

std::string PartFiles::PartName(std::string_view fileName, std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string name;
    name.reserve(fileName.size() + 2 * digits.size());
    name.append(fileName).push_back('.');
    // A longer number sorts after every shorter one: '_' comes after the digits.
    if (digits.size() < 4)
        name.append(4 - digits.size(), '0');
    else
        name.append(digits.size() - 4, '_');
    name.append(digits);
    return name;
}

PartFiles::Domain& PartFiles::Of(std::uint32_t id) {
    if (id >= m_domains.size())
        m_domains.resize(std::max<std::size_t>(id + 1, m_domains.size() * 2));
    return m_domains[id];
}

void PartFiles::Probe(std::uint32_t id, Domain& domain) {
    domain.probed = true;
    // The parts earlier runs made, by the domain file's name as it stands; the last one
    // of an unbroken run from the second is where its records go on.
    const int folderFd = m_folder.Fd();
    for (std::uint64_t number = 2; folderFd >= 0; ++number) {
        std::string name = PartName(m_names.Name(id), number);
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        domain.parts.push_back(m_names.AddFile(std::move(name)));
    }
    domain.index = static_cast<std::uint32_t>(domain.parts.size());
    while (m_begunLater && domain.index > 0 &&
           m_begunLater(m_names.Name(domain.parts[domain.index - 1])))
        --domain.index;
    domain.current = domain.index == 0 ? id : domain.parts[domain.index - 1];
}

std::span<const std::uint32_t> PartFiles::Parts(std::uint32_t id) {
    Domain& domain = Of(id);
    if (!domain.probed)
        Probe(id, domain);
    return domain.parts;
}

void PartFiles::PlaceSpellings(const std::vector<std::int64_t>& written,
                               std::vector<std::uint32_t>& shownUnder) const {
    const auto wrote = [&written](std::uint32_t id) { return id < written.size() && written[id]; };
    for (std::uint32_t id = 0; id < m_domains.size(); ++id) {
        if (wrote(id))
            continue;
        const auto part =
            std::find_if(m_domains[id].parts.begin(), m_domains[id].parts.end(), wrote);
        if (part != m_domains[id].parts.end())
            shownUnder[id] = *part;
    }
}

AppendResult PartFiles::RouteOnward(std::uint32_t& id) {
    const std::uint32_t domainId = id;
    Domain& domain = Of(domainId);
    if (!domain.probed)
        Probe(domainId, domain);
    for (;;) {
        if (!domain.counted) {
            const RecordTally tally = m_count(m_names.Name(domain.current));
            // A file that is refused holds nothing this run can count: its records are
            // refused when they are written, as any output file's.
            if (tally.opened.status != AppendStatus::Written &&
                tally.opened.status != AppendStatus::Refused) {
                id = domain.current;
                return tally.opened;
            }
            domain.records = tally.records;
            domain.counted = true;
        }
        if (domain.records < m_maxRecords) {
            ++domain.records;
            id = domain.current;
            return {};
        }
        // Full: on to the next part, looked at when it is first needed like the others.
        ++domain.index;
        if (domain.index > domain.parts.size()) {
            std::string name = PartName(m_names.Name(domainId), domain.index + 1);
            domain.parts.push_back(m_names.AddFile(std::move(name)));
        }
        domain.current = domain.parts[domain.index - 1];
        domain.counted = false;
    }
}

} // namespace tarnwick
