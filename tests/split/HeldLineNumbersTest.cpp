// The held records' line numbers: after any number of write-outs, each settled in turn, the
// lines asked for are the lines the records were held with, whether the lines come from
// one walk (Gather) or a walk per file; also across the stream's segments, after lines that
// go back or jump far ahead, and once the stream has been compacted or cleared.
#include "split/HeldLineNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <random>
#include <vector>

using namespace tarnwick;

namespace {

struct Model {
    std::vector<std::deque<std::int64_t>> lines; // by file: its held records' lines, oldest first
};

struct Case {
    const char* name;
    std::uint32_t files;
    int records; // per round
    int rounds;  // write-outs
    bool jumps;  // lines that go back or jump more than a gap entry holds
    bool gather; // Gather before LineOf (else LineOf walks)
    // The last write-out goes in batches of a few files each, the stream left uncompacted
    // in between (as when everything held is written out at once).
    bool drain = false;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class HeldLines : public testing::TestWithParam<Case> {};

TEST_P(HeldLines, LostRecordsKeepTheirLines) {
    const Case& c = GetParam();
    std::mt19937_64 random(7);
    HeldLineNumbers held;
    Model model;
    model.lines.resize(c.files);
    std::int64_t line = 0;
    for (int round = 0; round < c.rounds; ++round) {
        for (int i = 0; i < c.records; ++i) {
            const auto id = static_cast<std::uint32_t>(random() % c.files);
            const std::uint64_t kind = random() % 100;
            if (c.jumps && kind == 0)
                line = std::max<std::int64_t>(1, line - static_cast<std::int64_t>(random() % 50));
            else if (c.jumps && kind == 1)
                line += std::int64_t{7} << 32; // more than the gap entries stand for
            else if (c.jumps && kind == 2)
                line += 70000; // more than the gap entries stand for, in two bytes
            else if (c.jumps && kind == 3)
                line += 20000; // more than one gap entry holds
            else
                line += 1 + (kind < 40 ? static_cast<std::int64_t>(random() % 3) : 0);
            held.Reserve(id);
            held.Hold(id, line);
            model.lines[id].push_back(line);
        }
        // A write-out of some of the files (all of them in the last round), some of whose
        // records are lost from a point on.
        const bool last = round + 1 == c.rounds;
        const std::uint32_t batchFiles = last && c.drain ? std::max(1u, c.files / 5) : c.files;
        for (std::uint32_t first = 0; first < c.files; first += batchFiles) {
            std::vector<std::pair<std::uint32_t, std::int64_t>> marked; // file, lost from
            for (std::uint32_t id = first; id < std::min(c.files, first + batchFiles); ++id) {
                const auto records = static_cast<std::int64_t>(model.lines[id].size());
                if (records == 0 || (!last && random() % 3 != 0))
                    continue;
                const std::int64_t lostFrom =
                    random() % 4 == 0 ? static_cast<std::int64_t>(random() % (records + 1))
                                      : records;
                held.Mark(id, records, lostFrom);
                marked.emplace_back(id, lostFrom);
            }
            if (c.gather)
                held.Gather();
            for (const auto& [id, lostFrom] : marked) {
                const auto records = static_cast<std::int64_t>(model.lines[id].size());
                for (std::int64_t index = lostFrom; index < records; ++index)
                    ASSERT_EQ(held.LineOf(id, index),
                              model.lines[id][static_cast<std::size_t>(index)])
                        << "round " << round << " file " << id << " record " << index;
            }
            held.Drop(!(last && c.drain));
            for (const auto& [id, lostFrom] : marked)
                model.lines[id].clear();
        }
    }
    EXPECT_EQ(held.Entries(), 0u); // all written out: nothing kept
}

INSTANTIATE_TEST_SUITE_P(Streams, HeldLines,
                         testing::Values(Case{"OneFile", 1, 5000, 4, false, true},
                                         Case{"ManyFilesGathered", 300, 40000, 6, false, true},
                                         Case{"ManyFilesWalked", 300, 4000, 6, false, false},
                                         // More entries than one segment holds.
                                         Case{"AcrossSegments", 50, 300000, 3, false, true},
                                         // File ids that take two entries, beside ones that
                                         // take one.
                                         Case{"ManyFileIds", 100000, 60000, 4, false, true},
                                         Case{"ManyFileIdsJumps", 40000, 3000, 3, true, false},
                                         Case{"JumpsGathered", 40, 20000, 5, true, true},
                                         Case{"JumpsWalked", 40, 3000, 5, true, false},
                                         // The last write-out in batches, uncompacted.
                                         Case{"DrainedGathered", 300, 40000, 4, true, true, true},
                                         Case{"DrainedWalked", 300, 4000, 4, true, false, true}),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
