// --dedupe: a record whose address its output file has already is not written, in every
// writer alike; an address is its local part's bytes and its domain as files are named.
// The set of addresses is exact whatever the hash does, and bounded.
#include "split/KeptAddresses.h"
#include "split/OutputFileNames.h"
#include "split/RecordDedupe.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/TempDir.h"
#include "support/WholeRecords.h"
#include "support/WriterParam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

std::int64_t Written(const SplitJobResult& result) {
    std::int64_t written = 0;
    for (const WrittenFile& file : result.arrFiles)
        written += file.records;
    return written;
}

class Dedupe : public testing::TestWithParam<WriterKind> {
protected:
    SplitRequest Request(const std::string& list, DedupeMode mode = DedupeMode::Run) {
        WriteFile(dir / "list.txt", list);
        SplitRequest request = ListRequest(dir / "list.txt", dir / "out/");
        request.eLineEnd = LineEnd::Lf;
        request.eWriter = GetParam();
        request.nGatherBytes = 8192;
        request.eDedupe = mode;
        request.codePage = CodePage::ForCharset("UTF-8");
        return request;
    }
    // The folder as the run left it; a dry run is checked by its counts alone.
    void ExpectFiles(const Files& files) {
        if (GetParam() != WriterKind::DryRun) {
            EXPECT_EQ(ReadFolder(dir / "out"), files);
        }
    }

    TempDir dir;
    EventRecorder events;
};

struct AddressCase {
    const char* name;
    std::string list;
    std::function<void(SplitRequest&)> options;
    Files files; // what the output folder holds afterwards
    std::int64_t duplicates;
};

TEST_P(Dedupe, AddressesAreLocalBytesAndFoldedDomains) {
    const auto none = [](SplitRequest&) {};
    const AddressCase cases[] = {
        {"domain in another case",
         "a@Ex.com\na@ex.COM\nb@EX.com\n",
         none,
         {{"Ex.com.txt", "a@Ex.com\nb@EX.com\n"}},
         1},
        {"local part in another case",
         "a@x.com\nA@x.com\na@x.com\n",
         none,
         {{"x.com.txt", "a@x.com\nA@x.com\n"}},
         1},
        {"one local part in two files",
         "a@x.com\na@y.com\n",
         none,
         {{"x.com.txt", "a@x.com\n"}, {"y.com.txt", "a@y.com\n"}},
         0},
        {"two spellings of an international name",
         "x@stra\xc3\x9f"
         "e.de\nx@xn--strae-oqa.de\nx@STRASSE.de\n",
         [](SplitRequest& r) { r.eIdn = IdnForm::Ace; },
         {{"xn--strae-oqa.de.txt", "x@stra\xc3\x9f"
                                   "e.de\n"},
          {"strasse.de.txt", "x@STRASSE.de\n"}},
         1},
        {"one file for all keeps each address's domain",
         "a@x.com\na@y.com\na@X.COM\n",
         [](SplitRequest& r) { r.bSingleFile = true; },
         {{"FilterMatched.txt", "a@x.com\na@y.com\n"}},
         1},
        {"a site's file keeps each address's domain",
         "a@mail.example.co.uk\na@www.example.co.uk\na@MAIL.example.co.uk\n",
         [](SplitRequest& r) { r.eGroupBy = GroupBy::Site; },
         {{"example.co.uk.txt", "a@mail.example.co.uk\na@www.example.co.uk\n"}},
         1},
        {"the column's value is the address",
         "mail,id\nann@x.com,1\nann@X.com,2\nbob@x.com,1\n",
         [](SplitRequest& r) {
             r.csv.bRows = true;
             r.csv.strColumnName = "mail";
             r.csv.bHeader = true;
         },
         {{"x.com.txt", "mail,id\nann@x.com,1\nbob@x.com,1\n"}},
         1},
        {"a quoted field's value",
         "\"a@x.com\",1\na@x.com,2\n\"a\"\"@x.com\",3\n",
         [](SplitRequest& r) {
             r.csv.bRows = true;
             r.csv.nColumn = 1;
         },
         {{"x.com.txt", "\"a@x.com\",1\n\"a\"\"@x.com\",3\n"}},
         1},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        SplitRequest request = Request(c.list);
        c.options(request);
        const SplitJobResult result = RunSplitJob(request, events);
        ASSERT_FALSE(result.Failed());
        EXPECT_EQ(result.nDuplicates, c.duplicates);
        EXPECT_EQ(result.arrRejected[static_cast<std::size_t>(RejectReason::Duplicate)],
                  c.duplicates);
        // A duplicate is matched and not written, and no loss.
        EXPECT_EQ(result.nLost, 0);
        EXPECT_EQ(Written(result) + result.nDuplicates, result.nMatched);
        ExpectFiles(c.files);
    }
}

TEST_P(Dedupe, FolderTakesInWhatFilesHeldAndRunDoesNot) {
    fs::create_directory(dir / "out");
    // A file made by hand may hold another domain's address: it is not this file's.
    WriteFile(dir / "out/x.com.txt", "a@X.com\r\nc@y.com\r\nno address\r\nd@x.com");
    const std::string list = "a@x.com\nb@x.com\nc@x.com\nd@x.com\nb@x.com\n";
    const SplitJobResult folder = RunSplitJob(Request(list, DedupeMode::Folder), events);
    ASSERT_FALSE(folder.Failed());
    EXPECT_EQ(folder.nDuplicates, 3); // a and d from the file, b from this run
    ExpectFiles({{"x.com.txt", "a@X.com\r\nc@y.com\r\nno address\r\nd@x.com\nb@x.com\nc@x.com\n"}});
    // Run again: everything is there now.
    const SplitJobResult again = RunSplitJob(Request(list, DedupeMode::Folder), events);
    EXPECT_EQ(again.nDuplicates, GetParam() == WriterKind::DryRun ? 3 : 5);
    // Without the folder's records only this run's own count.
    const SplitJobResult run = RunSplitJob(Request(list, DedupeMode::Run), events);
    EXPECT_EQ(run.nDuplicates, 1);
    EXPECT_EQ(Written(run), 4);
}

TEST_P(Dedupe, FolderReadsAFileOfManyBlocksWhole) {
    // Records across the reading's block boundaries, every one of them taken in.
    fs::create_directory(dir / "out");
    std::string held;
    std::string list;
    for (int i = 0; i < 150000; ++i) {
        const std::string address = "someone" + std::to_string(i * 7) + "@x.com";
        held += address + "\r\n";
        list += address + "\n";
    }
    WriteFile(dir / "out/x.com.txt", held);
    list += "new@x.com\n";
    const SplitJobResult result = RunSplitJob(Request(list, DedupeMode::Folder), events);
    ASSERT_FALSE(result.Failed());
    EXPECT_EQ(result.nDuplicates, 150000);
    EXPECT_EQ(Written(result), 1);
    ExpectFiles({{"x.com.txt", held + "new@x.com\n"}});
}

TEST_P(Dedupe, FolderReadsRowsAsTheJobDoes) {
    fs::create_directory(dir / "out");
    // The header is no record though its field looks like an address; a quoted field may
    // hold a line break.
    WriteFile(dir / "out/x.com.txt",
              "id,z@x.com\r\n1,\"a@x.com\"\r\n\"2\nsecond line\",b@x.com\r\n");
    const std::string list = "id,z@x.com\n3,z@x.com\n4,a@x.com\n5,b@x.com\n6,c@x.com\n";
    SplitRequest request = Request(list, DedupeMode::Folder);
    request.csv.bRows = true;
    request.csv.strColumnName = "z@x.com";
    request.csv.bHeader = true;
    const SplitJobResult result = RunSplitJob(request, events);
    ASSERT_FALSE(result.Failed());
    EXPECT_EQ(result.nDuplicates, 2);
    ExpectFiles({{"x.com.txt", "id,z@x.com\r\n1,\"a@x.com\"\r\n\"2\nsecond line\",b@x.com\r\n"
                               "3,z@x.com\n6,c@x.com\n"}});
}

TEST_P(Dedupe, FolderKeepsAQuotedFieldsLineBreakAsItIs) {
    // The field's value holds a CR LF in the file, or an LF alone: the same row of the
    // list is its duplicate.
    for (const std::string inner : {"\r\n", "\n"}) {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        WriteFile(dir / "out/y.com.txt", "\"a" + inner + "b@y.com\"\r\n");
        SplitRequest request = Request("\"a" + inner + "b@y.com\"\n", DedupeMode::Folder);
        request.csv.bRows = true;
        request.csv.nColumn = 1;
        const SplitJobResult result = RunSplitJob(request, events);
        ASSERT_FALSE(result.Failed());
        EXPECT_EQ(result.nDuplicates, 1) << inner.size();
        EXPECT_EQ(Written(result), 0) << inner.size();
    }
}

TEST_P(Dedupe, FolderTakesANameTooLongAsNoFile) {
    // No file can have the name: its record is lost as without --dedupe, the run goes on.
    const std::string list = "x@" + std::string(300, 'l') + ".com\nb@y.com\n";
    const SplitJobResult result = RunSplitJob(Request(list, DedupeMode::Folder), events);
    for (const SplitFailure& failure : result.arrFailures)
        EXPECT_NE(failure.kind, SplitFailureKind::OutputUnreadable);
    EXPECT_EQ(result.nLost, 1);
    EXPECT_EQ(Written(result), 1);
}

TEST_P(Dedupe, BoundReachedEndsTheJobWithEveryRecordWhole) {
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "user" + std::to_string(i) + "@x.com\n";
    SplitRequest request = Request(list);
    request.nDedupeBytes = std::size_t{1} << 20;
    const SplitJobResult result = RunSplitJob(request, events);
    ASSERT_TRUE(result.Failed());
    EXPECT_EQ(result.arrFailures.front().kind, SplitFailureKind::DedupeFull);
    EXPECT_EQ(result.arrFailures.front().dedupeBytes, std::size_t{1} << 20);
    const std::int64_t written = Written(result);
    EXPECT_GT(written, 1000);
    EXPECT_LT(written, 100000);
    // The record in hand is not written; the counts still add up.
    EXPECT_EQ(result.nLost, 1);
    EXPECT_EQ(written + result.nLost, result.nMatched);
    EXPECT_EQ(result.arrFailures.front().line, result.nMatched);
    if (GetParam() != WriterKind::DryRun) {
        const std::string text = ReadFile(dir / "out/x.com.txt");
        EXPECT_EQ(text, list.substr(0, text.size()));
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), written);
    }
}

// Each line's lookup is fetched some lines ahead, from the scanned batch: duplicates near
// and far, lines across the scanner's batches, and (under GBK) lines whose first '@' byte
// is a character's trail byte, so the address fetched ahead is not the one written.
TEST_P(Dedupe, LookupsFetchedAheadLeaveTheAnswersExact) {
    for (const char* charset : {"UTF-8", "GBK"}) {
        SCOPED_TRACE(charset);
        std::vector<std::string> lines;
        for (int i = 0; i < 3000; ++i) {
            const int distance[] = {1, 7, 15, 16, 17, 31, 600, 1500};
            const int back = distance[i % 8];
            if (i % 3 == 0 && i >= back)
                lines.push_back(lines[static_cast<std::size_t>(i - back)]);
            else if (i % 11 == 0)
                lines.push_back("t" + std::to_string(i % 50) + "\x81@b@d" + std::to_string(i % 4) +
                                ".example");
            else
                lines.push_back("u" + std::to_string(i) + "@d" + std::to_string(i % 4) +
                                ".example");
        }
        std::string list;
        for (const std::string& line : lines)
            list += line + "\n";
        fs::remove_all(dir / "out");
        SplitRequest request = Request(list);
        request.codePage = CodePage::ForCharset(charset);
        const SplitJobResult result = RunSplitJob(request, events);
        ASSERT_FALSE(result.Failed());
        // The same split without --dedupe, of the lines not seen before.
        std::set<std::string> seen;
        std::string firsts;
        for (const std::string& line : lines)
            if (seen.insert(line).second)
                firsts += line + "\n";
        const std::int64_t kept = static_cast<std::int64_t>(seen.size());
        EXPECT_EQ(result.nDuplicates, static_cast<std::int64_t>(lines.size()) - kept);
        EXPECT_EQ(Written(result), kept);
        if (GetParam() == WriterKind::DryRun)
            continue;
        const Files deduped = ReadFolder(dir / "out");
        fs::remove_all(dir / "out");
        WriteFile(dir / "list.txt", firsts);
        request.eDedupe = DedupeMode::Off;
        ASSERT_FALSE(RunSplitJob(request, events).Failed());
        EXPECT_EQ(deduped, ReadFolder(dir / "out"));
    }
}

// The file id found for a line ahead serves its record unless the names changed between
// (a new domain or spelling in the lines between, part files made by a limit on records):
// every record goes where it would without the fetching ahead, and counts under its spelling.
TEST_P(Dedupe, FileIdsFoundAheadHoldWhileNamesAreAdded) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        const int distance[] = {1, 8, 16, 17, 40};
        const int back = distance[i % 5];
        if (i % 3 == 0 && i >= back)
            lines.push_back(lines[static_cast<std::size_t>(i - back)]);
        else if (i % 7 == 0 && i % 700 < 350) // new names in half the stretches only
            lines.push_back("v" + std::to_string(i) + "@n" + std::to_string(i) + ".example");
        else
            lines.push_back("u" + std::to_string(i) + (i % 8 < 4 ? "@d" : "@D") +
                            std::to_string(i % 5) + ".example");
    }
    std::string list;
    for (const std::string& line : lines)
        list += line + "\n";
    std::set<std::string> seen;
    std::string firsts;
    for (const std::string& line : lines)
        if (seen.insert(line).second)
            firsts += line + "\n";
    // Spellings count the records that asked for them, written or not.
    const auto spellings = [](const SplitJobResult& result) {
        std::map<std::string, std::int64_t> counted;
        for (const WrittenFile& file : result.arrFiles)
            for (const Spelling& spelling : file.spellings)
                counted[spelling.bytes] += spelling.records;
        return counted;
    };
    for (const std::int64_t maxRecords : {0, 1, 3}) {
        SCOPED_TRACE(maxRecords);
        fs::remove_all(dir / "out");
        SplitRequest request = Request(list);
        request.nMaxRecords = maxRecords;
        const SplitJobResult result = RunSplitJob(request, events);
        ASSERT_FALSE(result.Failed());
        EXPECT_EQ(result.nDuplicates, static_cast<std::int64_t>(lines.size() - seen.size()));
        EXPECT_EQ(Written(result), static_cast<std::int64_t>(seen.size()));
        const Files deduped = ReadFolder(dir / "out");
        fs::remove_all(dir / "out");
        request.eDedupe = DedupeMode::Off;
        const SplitJobResult all = RunSplitJob(request, events);
        ASSERT_FALSE(all.Failed());
        EXPECT_EQ(spellings(result), spellings(all));
        if (GetParam() == WriterKind::DryRun)
            continue;
        fs::remove_all(dir / "out");
        WriteFile(dir / "list.txt", firsts);
        ASSERT_FALSE(RunSplitJob(request, events).Failed());
        EXPECT_EQ(deduped, ReadFolder(dir / "out"));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, Dedupe,
                         testing::Values(WriterKind::PerRecord, WriterKind::Gathering,
                                         WriterKind::DryRun),
                         WriterName);

TEST(KeptAddresses, ExactWhenEveryHashCollides) {
    KeptAddresses kept(std::size_t{64} << 20);
    kept.CollideForTesting();
    const std::string prefix(40, 'p');
    // Addresses that differ in their last byte only, in two files and two domains.
    for (int round = 0; round < 2; ++round) {
        for (int last = 0; last < 256; ++last) {
            const std::string local = prefix + static_cast<char>(last);
            for (std::uint32_t file = 0; file < 2; ++file)
                for (std::uint32_t domain = 0; domain < 2; ++domain)
                    EXPECT_EQ(kept.Insert(file, domain, local), round == 0);
        }
    }
    EXPECT_EQ(kept.Size(), 256u * 4);
    // Lengths differ too: a prefix of a kept address is another one.
    EXPECT_TRUE(kept.Insert(0, 0, prefix));
    EXPECT_TRUE(kept.Insert(0, 0, ""));
    EXPECT_FALSE(kept.Insert(0, 0, ""));
}

TEST(KeptAddresses, StaysWithinItsBound) {
    // Within the small blocks of entries, and far into the full-size ones made ahead; with
    // local parts inside the entries, and with longer ones whose bytes fill the arena
    // while a block of entries made ahead waits.
    struct BoundCase {
        std::size_t bound;
        std::string prefix;
    };
    const std::string longer = "someone-with-a-longer-name-";
    for (const BoundCase& c :
         {BoundCase{std::size_t{1} << 20, "someone"}, BoundCase{std::size_t{9} << 20, "someone"},
          BoundCase{std::size_t{9} << 20, longer}}) {
        SCOPED_TRACE(c.prefix + " " + std::to_string(c.bound));
        KeptAddresses kept(c.bound);
        std::size_t added = 0;
        try {
            for (;; ++added) {
                ASSERT_TRUE(kept.Insert(0, 0, c.prefix + std::to_string(added)));
                ASSERT_LE(kept.Bytes(), c.bound);
                ASSERT_LE(kept.HeldBytes(), c.bound);
            }
        } catch (const KeptAddressesFull& full) {
            EXPECT_EQ(full.bound, c.bound);
        }
        EXPECT_EQ(kept.Size(), added);
        EXPECT_GT(added, c.bound / 200);
        // Full, it still knows what it holds.
        EXPECT_FALSE(kept.Insert(0, 0, c.prefix + "0"));
        EXPECT_FALSE(kept.Insert(0, 0, c.prefix + std::to_string(added - 1)));
    }
}

// What was fetched ahead for a line serves its Admit only for the very same bytes and
// file: a line whose address came out otherwise (walked by characters) is looked up anew.
TEST(RecordDedupe, AHashFetchedAheadServesOnlyTheSameAddress) {
    TempDir dir;
    const OutputFolder folder(dir / "out", false);
    OutputFileNames names(folder, CodePage());
    const std::uint32_t id = names.IdFor("x.com");
    const std::uint32_t other = names.IdFor("y.com");
    DedupeOptions options;
    options.mode = DedupeMode::Run;
    options.maxBytes = std::size_t{16} << 20;
    RecordDedupe dedupe(options);
    const std::string line = "alice@x.com";
    const std::string_view fetched = std::string_view(line).substr(0, 5);
    const std::string copy = "alice";
    // Another local part, the same bytes elsewhere, a shorter one, another file.
    dedupe.Prefetch(1, id, fetched);
    EXPECT_TRUE(dedupe.Admit(id, "bob", "x.com", names, 1));
    dedupe.Prefetch(2, id, fetched);
    EXPECT_TRUE(dedupe.Admit(id, copy, "x.com", names, 2));
    dedupe.Prefetch(3, id, fetched);
    EXPECT_TRUE(dedupe.Admit(id, fetched.substr(0, 4), "x.com", names, 3));
    dedupe.Prefetch(4, id, fetched);
    EXPECT_TRUE(dedupe.Admit(other, fetched, "y.com", names, 4));
    // Looked up without help, each is found where it was kept.
    EXPECT_FALSE(dedupe.Admit(id, "bob", "x.com", names));
    EXPECT_FALSE(dedupe.Admit(id, "alice", "x.com", names));
    EXPECT_FALSE(dedupe.Admit(id, "alic", "x.com", names));
    EXPECT_FALSE(dedupe.Admit(other, "alice", "y.com", names));
    // And with it, the same line's bytes find them too.
    dedupe.Prefetch(5, id, fetched);
    EXPECT_FALSE(dedupe.Admit(id, fetched, "x.com", names, 5));
    EXPECT_TRUE(dedupe.Admit(id, "carol", "x.com", names, 5));
}

TEST(RecordDedupe, KeepsTheRecordsOfAByteRange) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::string first = "a@x.com\r\nb@x.com\r\n";
    WriteFile(dir / "out/x.com.txt", first + "c@x.com\r\nd@x.com\r\n");
    const OutputFolder folder(dir / "out", false);
    OutputFileNames names(folder, CodePage());
    const std::uint32_t id = names.IdFor("x.com");
    DedupeOptions options;
    options.mode = DedupeMode::Run;
    options.maxBytes = std::size_t{16} << 20;
    RecordDedupe dedupe(options);
    OutputFileReader file;
    ASSERT_EQ(file.Open(folder.Fd(), "x.com.txt", {}), ReadStatus::Read);
    dedupe.KeepRange(id, names, file, static_cast<std::int64_t>(first.size()), file.Size(),
                     "x.com.txt");
    EXPECT_TRUE(dedupe.Admit(id, "a", "x.com", names));
    EXPECT_TRUE(dedupe.Admit(id, "b", "x.com", names));
    EXPECT_FALSE(dedupe.Admit(id, "c", "x.com", names));
    EXPECT_FALSE(dedupe.Admit(id, "d", "x.com", names));
}

} // namespace
