// Records per output file limited to a number (the command line's --max-records): a
// domain's first records go to its own file, the next ones to its second part file, and
// so on. A part file's name is the domain file's name as it stands in the folder, a dot
// and the part's number (PartName): it never ends in ".txt", so it can never be a
// domain's file, and later runs find the parts from the domain file's name whatever the
// case the domain is spelt in then. What a file holds from earlier runs is read once,
// when the run first needs the file.
#pragma once

#include "platform/RecordAppender.h"
#include "split/OutputFileNames.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class PartFiles {
public:
    // How many records the file of that name (in the folder) holds already.
    using Counter = std::function<RecordTally(const std::string& name)>;

    // Part files get ids of names, which outlives this; folder is where they are looked for.
    PartFiles(OutputFileNames& names, const OutputFolder& folder, Counter count);

    // How many records a file may hold; before it is set (only the parts are listed), no
    // limit. Set before the first Route.
    void SetMaxRecords(std::int64_t maxRecords) { m_maxRecords = maxRecords; }
    // A run that goes on where an interrupted one ended (--resume) sees the folder as it
    // stood at that run's last checkpoint: a last part it began empty after then (true for
    // its name) is where its records went only once the part before was full, so that is
    // where this run's go on too, and the part is reached from it.
    void SetBegunLater(std::function<bool(const std::string& name)> begunLater) {
        m_begunLater = std::move(begunLater);
    }

    // The name of part number (from 2) of the file fileName: "<fileName>.0002" up to
    // ".9999", then with one '_' per digit beyond four ("._10000", ".__100000"), so the
    // parts of a file sort in byte order.
    static std::string PartName(std::string_view fileName, std::uint64_t number);

    // Turns the id of a domain's file into the id of the part file its next record goes
    // to, and counts the record there. Not Written when the file that would take it
    // cannot be read for its records (id is then that file's): the record is not written.
    AppendResult Route(std::uint32_t& id) {
        if (id < m_domains.size()) [[likely]] {
            Domain& domain = m_domains[id];
            if (domain.counted && domain.records < m_maxRecords) [[likely]] {
                ++domain.records;
                id = domain.current;
                return {};
            }
        }
        return RouteOnward(id);
    }

    // The ids of the part files of domain file id from the second on: those the folder
    // held when first asked (an unbroken run from the second), then those this run began.
    std::span<const std::uint32_t> Parts(std::uint32_t id);

    // For each domain file this run wrote nothing to (by written, records by id) while it
    // wrote to its parts: the first such part, into shownUnder (by id, preset by the caller),
    // which a summary lists the domain's spellings under.
    void PlaceSpellings(const std::vector<std::int64_t>& written,
                        std::vector<std::uint32_t>& shownUnder) const;

private:
    struct Domain {
        std::vector<std::uint32_t> parts; // ids of its parts from the second on
        std::uint32_t current = 0;        // the file that takes its records now
        std::uint32_t index = 0;          // which: 0 for its own file, else parts[index - 1]
        std::int64_t records = 0;         // the records current holds
        bool probed = false;              // parts holds the parts the folder had
        bool counted = false;             // records is known
    };

    Domain& Of(std::uint32_t id);
    void Probe(std::uint32_t id, Domain& domain);
    AppendResult RouteOnward(std::uint32_t& id);

    OutputFileNames& m_names;
    const OutputFolder& m_folder;
    std::int64_t m_maxRecords = INT64_MAX;
    Counter m_count;
    std::function<bool(const std::string&)> m_begunLater;
    std::vector<Domain> m_domains; // by the id of the domain's file
};

} // namespace tarnwick
