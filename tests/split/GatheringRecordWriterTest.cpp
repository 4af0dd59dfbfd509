// The gathering writer on its own: with a buffer far smaller than the list, every file
// still gets its records whole and in list order, byte for byte what the per-record writer
// gives; and when the buffer fills, the files holding the most bytes are written out, so
// the many small files are written out once each.
#include "split/GatheringRecordWriter.h"
#include "platform/OutputFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct Record {
    std::string domain;
    std::string line;
};

struct Written {
    Files files;
    std::map<std::string, std::int64_t> tally;
    std::int64_t lost = 0;
    std::int64_t writeOuts = 0;
    bool finished = false;
};

Written WriteAll(RecordWriter& writer, const std::string& folder,
                 const std::vector<Record>& records) {
    Written written;
    bool ok = true;
    for (const Record& record : records)
        ok = writer.Write(record.domain, record.line) && ok;
    written.finished = writer.Finish() && ok;
    written.files = ReadFolder(folder);
    for (const WrittenFile& file : writer.WrittenFiles())
        written.tally[file.name] = file.records;
    written.lost = writer.LostRecords();
    written.writeOuts = writer.WriteOuts();
    return written;
}

Written Gather(const std::vector<Record>& records, std::size_t buffer) {
    TempDir dir;
    const std::string out = dir / "out/";
    std::filesystem::create_directory(out);
    const OutputFolder folder(out);
    GatheringRecordWriter writer(folder, "\r\n", CodePage(), buffer);
    return WriteAll(writer, out, records);
}

Written OneByOne(const std::vector<Record>& records) {
    TempDir dir;
    const std::string out = dir / "out/";
    std::filesystem::create_directory(out);
    const OutputFolder folder(out);
    PerRecordWriter writer(folder, "\r\n", CodePage());
    return WriteAll(writer, out, records);
}

// Each file's records in list order, each with its line end: what every writer must leave.
Files InListOrder(const std::vector<Record>& records) {
    Files files;
    for (const Record& record : records)
        files[record.domain + ".txt"] += record.line + "\r\n";
    return files;
}

std::string Line(std::mt19937& random, const std::string& domain, std::size_t padding) {
    return "m" + std::to_string(random() % 1000000) + std::string(padding, 'p') + "@" + domain;
}

// Zipf-like over many domains, a few lines longer than a chunk or a block.
std::vector<Record> ManyDomains() {
    std::mt19937 random(28);
    std::vector<Record> records;
    for (int i = 0; i < 6000; ++i) {
        const auto rank = static_cast<int>(1.0 / (3e-4 + (random() % 10000) / 10000.0));
        const std::string domain = "d" + std::to_string(rank) + ".example";
        const std::size_t padding = i % 701 == 0 ? 5000 : i % 13 == 0 ? 150 : 0;
        records.push_back({domain, Line(random, domain, padding)});
    }
    return records;
}

// Three domains hold everything; some lines are longer than the smallest buffers, one
// longer than all of them.
std::vector<Record> FewHugeDomains() {
    std::mt19937 random(3);
    std::vector<Record> records;
    for (int i = 0; i < 5000; ++i) {
        const std::string domain = "huge" + std::to_string(random() % 3) + ".example";
        const std::size_t padding = i == 4321      ? 70000
                                    : i % 997 == 0 ? 9000
                                    : i % 89 == 0  ? 3000
                                                   : random() % 40;
        records.push_back({domain, Line(random, domain, padding)});
    }
    return records;
}

// Two huge domains among thousands with a record or two each.
std::vector<Record> HugeAmongSmall() {
    std::mt19937 random(2);
    std::vector<Record> records;
    for (int i = 0; i < 6000; ++i) {
        const std::string domain = i % 3 != 0 ? "big" + std::to_string(i % 2) + ".example"
                                              : "s" + std::to_string(random() % 1500) + ".example";
        records.push_back({domain, Line(random, domain, random() % 60)});
    }
    return records;
}

// More domains than the buffer has room for the bookkeeping of: one record each, and the
// first domains again at the end.
std::vector<Record> MoreDomainsThanTheBufferHolds() {
    std::mt19937 random(4);
    std::vector<Record> records;
    for (int i = 0; i < 3500; ++i) {
        const std::string domain = "n" + std::to_string(i < 3000 ? i : i - 3000) + ".example";
        records.push_back({domain, Line(random, domain, 0)});
    }
    return records;
}

struct NamedList {
    const char* name;
    std::vector<Record> records;
};

// The lists above, each with what it tries.
std::vector<NamedList> Lists() {
    return {{"many domains", ManyDomains()},
            {"a few huge domains", FewHugeDomains()},
            {"huge domains among small ones", HugeAmongSmall()},
            {"more domains than the buffer holds", MoreDomainsThanTheBufferHolds()}};
}

TEST(GatheringRecordWriter, RecordsInListOrderWithABufferOfAFewKiB) {
    const std::vector<NamedList> lists = Lists();
    const std::size_t buffers[] = {GatheringRecordWriter::kBlockSize, 6 << 10, (12 << 10) + 100,
                                   64 << 10};
    for (const auto& list : lists) {
        const Files expected = InListOrder(list.records);
        const Written slow = OneByOne(list.records);
        ASSERT_EQ(slow.files, expected) << list.name;
        for (const std::size_t buffer : buffers) {
            const std::string what = std::string(list.name) + ", buffer " + std::to_string(buffer);
            const Written fast = Gather(list.records, buffer);
            EXPECT_TRUE(fast.finished) << what;
            EXPECT_EQ(fast.lost, 0) << what;
            EXPECT_TRUE(fast.files == expected) << what; // the files are too large to print
            EXPECT_EQ(fast.tally, slow.tally) << what;
            EXPECT_LE(fast.writeOuts, slow.writeOuts) << what;
        }
    }
}

// A checkpoint taken behind the job: when it is reached, every file holds exactly the
// records written before it began, though later ones kept coming meanwhile; and the files
// still end as the per-record writer leaves them. Some are reached while records are still
// gathered, the last ones at the latest when the writer finishes.
TEST(GatheringRecordWriter, CheckpointsBehindTheJobSeeExactlyTheRecordsBeforeThem) {
    const std::vector<NamedList> lists = Lists();
    const std::size_t buffers[] = {GatheringRecordWriter::kBlockSize, (12 << 10) + 100, 64 << 10,
                                   1 << 20};
    for (const auto& list : lists) {
        const Files expected = InListOrder(list.records);
        for (const std::size_t buffer : buffers) {
            const std::string what = std::string(list.name) + ", buffer " + std::to_string(buffer);
            TempDir dir;
            const std::string out = dir / "out/";
            std::filesystem::create_directory(out);
            const OutputFolder folder(out);
            GatheringRecordWriter writer(folder, "\r\n", CodePage(), buffer);
            int begun = 0;
            int reached = 0;
            int reachedWhileGathering = 0;
            bool gathering = true;
            for (std::size_t i = 0; i < list.records.size(); ++i) {
                if (i % 450 == 449) {
                    const std::vector<Record> before(list.records.begin(),
                                                     list.records.begin() +
                                                         static_cast<std::ptrdiff_t>(i));
                    begun += writer.CheckpointBehind([&, before] {
                        ++reached;
                        reachedWhileGathering += gathering;
                        EXPECT_TRUE(ReadFolder(out) == InListOrder(before))
                            << what << ": the checkpoint after " << before.size() << " records";
                    });
                }
                ASSERT_TRUE(writer.Write(list.records[i].domain, list.records[i].line)) << what;
            }
            gathering = false;
            ASSERT_TRUE(writer.Finish()) << what;
            EXPECT_EQ(reached, begun) << what;
            EXPECT_GT(begun, 0) << what;
            if (buffer < (1 << 20)) {
                EXPECT_GT(reachedWhileGathering, 0) << what;
            }
            EXPECT_TRUE(ReadFolder(out) == expected) << what;
            EXPECT_EQ(writer.LostRecords(), 0) << what;
        }
    }
}

// Three huge domains and two thousand small ones, each with a record now and then all
// through the list, in a buffer that holds the small ones easily but not the huge ones:
// the write-outs go to the huge files, and each small file is written out about once.
TEST(GatheringRecordWriter, SmallFilesAreWrittenOutOnce) {
    std::mt19937 random(1);
    std::vector<Record> records;
    for (int i = 0; i < 96000; ++i) {
        const std::string domain = i % 16 == 0 ? "s" + std::to_string(i / 16 % 2000) + ".example"
                                               : "huge" + std::to_string(i % 3) + ".example";
        records.push_back({domain, Line(random, domain, 16)});
    }
    const Written fast = Gather(records, std::size_t{2} << 20);
    ASSERT_TRUE(fast.files == InListOrder(records));
    ASSERT_EQ(fast.files.size(), 2003u);
    EXPECT_GE(fast.writeOuts, 2003);
    EXPECT_LE(fast.writeOuts, 2003 + 2003 / 20) << "write-outs for 2003 files";
}

} // namespace
