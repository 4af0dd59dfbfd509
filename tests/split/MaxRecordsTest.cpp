// Records per output file limited (--max-records): a domain's records fill its own file
// (counting what earlier runs left there), then its part files, and every writer (per
// record, fast, dry run) routes each record alike.
#include "split/OutputFileNames.h"
#include "split/PartFiles.h"
#include "split/RecordWriter.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/TempDir.h"
#include "support/WriterParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

using Counts = std::map<std::string, std::int64_t>;

// Keeps only this run's records: a file that held two before and took one more counts 1, and a
// file the run did not write to has no entry. The map drops the order in which the job lists its
// files, so a test can compare contents alone.
Counts WrittenCounts(const SplitJobResult& result) {
    Counts counts;
    for (const WrittenFile& file : result.arrFiles)
        counts[file.name] = file.records;
    return counts;
}

// Counts LFs, so a last line without its LF is left out and the caller has to add it.
std::int64_t Lines(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// One run of the job with the folder before and after it. The last three members have defaults, so
// most rows end at the counts, but the rows are filled by position: one that sets only the
// grouping still has to spell out both flags before it.
struct PartsCase {
    const char* name;
    Files before; // the output folder before the run
    std::string list;
    // Holds for the records of earlier runs and of this one together; a CSV header is not counted.
    std::int64_t maxRecords;
    Files after;    // the output folder after it
    // A file that was already full and took nothing must not appear here, though it stands in the
    // folder after the run.
    Counts written; // the records the run wrote, by file
    bool singleFile = false;
    bool csvHeader = false; // the list is CSV with a header, the address in its first field
    GroupBy by = GroupBy::Domain;
};

// Traced for the first row: the limit is 3 and the file holds two records, so a goes there, b, c
// and d fill part 0002 and e opens part 0003. In the row with quoted line breaks the earlier file
// has three LFs but one record, as the header is none and the quoted LF belongs to its row; a and
// b therefore still fit under the limit of 3.
const PartsCase kCases[] = {
    {"EarlierRecordsFillTheFileThenTheNextPart",
     {{"x.org.txt", "1@x.org\n2@x.org\n"}},
     "a@x.org\nb@x.org\nc@x.org\nd@x.org\ne@x.org\n",
     3,
     {{"x.org.txt", "1@x.org\n2@x.org\na@x.org\n"},
      {"x.org.txt.0002", "b@x.org\nc@x.org\nd@x.org\n"},
      {"x.org.txt.0003", "e@x.org\n"}},
     {{"x.org.txt", 1}, {"x.org.txt.0002", 3}, {"x.org.txt.0003", 1}}},
    {"OneRecordPerFile",
     {},
     "a@y.org\nb@y.org\nc@z.org\nd@y.org\n",
     1,
     {{"y.org.txt", "a@y.org\n"},
      {"y.org.txt.0002", "b@y.org\n"},
      {"y.org.txt.0003", "d@y.org\n"},
      {"z.org.txt", "c@z.org\n"}},
     {{"y.org.txt", 1}, {"y.org.txt.0002", 1}, {"y.org.txt.0003", 1}, {"z.org.txt", 1}}},
    {"ExactlyTheLimitMakesNoSecondFile",
     {},
     "a@x.org\nb@x.org\n",
     2,
     {{"x.org.txt", "a@x.org\nb@x.org\n"}},
     {{"x.org.txt", 2}}},
    {"FileAlreadyOverTheLimitGoesStraightOn",
     {{"x.org.txt", "1@x.org\n2@x.org\n3@x.org\n"}},
     "a@x.org\n",
     2,
     {{"x.org.txt", "1@x.org\n2@x.org\n3@x.org\n"}, {"x.org.txt.0002", "a@x.org\n"}},
     {{"x.org.txt.0002", 1}}},
    {"AnotherCaseInALaterRunGoesOnInTheSameParts",
     {{"X.Org.txt", "1@X.Org\n2@X.Org\n"}, {"X.Org.txt.0002", "3@X.Org\n"}},
     "a@x.ORG\nb@X.ORG\nc@x.org\n",
     2,
     {{"X.Org.txt", "1@X.Org\n2@X.Org\n"},
      {"X.Org.txt.0002", "3@X.Org\na@x.ORG\n"},
      {"X.Org.txt.0003", "b@X.ORG\nc@x.org\n"}},
     {{"X.Org.txt.0002", 1}, {"X.Org.txt.0003", 2}}},
    {"LastLineWithoutItsEndIsARecord",
     {{"x.org.txt", "1@x.org\n2@x.org"}},
     "a@x.org\nb@x.org\n",
     3,
     {{"x.org.txt", "1@x.org\n2@x.org\na@x.org\n"}, {"x.org.txt.0002", "b@x.org\n"}},
     {{"x.org.txt", 1}, {"x.org.txt.0002", 1}}},
    {"CrLfRecordsCountByTheirLf",
     {{"x.org.txt", "1@x.org\r\n2@x.org\r\n"}},
     "a@x.org\n",
     2,
     {{"x.org.txt", "1@x.org\r\n2@x.org\r\n"}, {"x.org.txt.0002", "a@x.org\n"}},
     {{"x.org.txt.0002", 1}}},
    {"SingleFileFollowsTheSameRule",
     {},
     "a@x.org\nb@y.org\nc@z.org\n",
     2,
     {{"FilterMatched.txt", "a@x.org\nb@y.org\n"}, {"FilterMatched.txt.0002", "c@z.org\n"}},
     {{"FilterMatched.txt", 2}, {"FilterMatched.txt.0002", 1}},
     true},
    {"HeaderStartsEveryPartAndIsNoRecord",
     {{"x.org.txt", "mail,name\n1@x.org,Z\n"}},
     "mail,name\na@x.org,A\nb@x.org,B\nc@x.org,C\n",
     2,
     {{"x.org.txt", "mail,name\n1@x.org,Z\na@x.org,A\n"},
      {"x.org.txt.0002", "mail,name\nb@x.org,B\nc@x.org,C\n"}},
     {{"x.org.txt", 1}, {"x.org.txt.0002", 2}},
     false,
     true},
    {"QuotedLineBreaksAreInsideTheirRow",
     {{"x.org.txt", "mail,note\n1@x.org,\"two\nlines\"\n"}},
     "mail,note\na@x.org,\"x\ny\"\nb@x.org,B\nc@x.org,C\n",
     3,
     {{"x.org.txt", "mail,note\n1@x.org,\"two\nlines\"\na@x.org,\"x\ny\"\nb@x.org,B\n"},
      {"x.org.txt.0002", "mail,note\nc@x.org,C\n"}},
     {{"x.org.txt", 2}, {"x.org.txt.0002", 1}},
     false,
     true},
    {"ByteOrderMarkBeforeAHeaderWithALineBreak",
     {{"x.org.txt", "\xEF\xBB\xBF\"mail\nx\"\n1@x.org\n"}},
     "\xEF\xBB\xBF\"mail\nx\"\na@x.org\nb@x.org\n",
     2,
     {{"x.org.txt", "\xEF\xBB\xBF\"mail\nx\"\n1@x.org\na@x.org\n"},
      {"x.org.txt.0002", "\xEF\xBB\xBF\"mail\nx\"\nb@x.org\n"}},
     {{"x.org.txt", 1}, {"x.org.txt.0002", 1}},
     false,
     true},
    {"GroupFileFollowsTheSameRule",
     {{"org.txt", "1@w.org\n"}},
     "a@x.org\nb@y.org\nc@z.org\nd@x.net\n",
     2,
     {{"org.txt", "1@w.org\na@x.org\n"},
      {"org.txt.0002", "b@y.org\nc@z.org\n"},
      {"net.txt", "d@x.net\n"}},
     {{"org.txt", 1}, {"org.txt.0002", 2}, {"net.txt", 1}},
     false,
     false,
     GroupBy::Tld},
};

// Runs each test once per writer kind with the same expectations, so a writer that routes a record
// differently fails. The dry run has to report the same counts and losses as the others while
// leaving the folder alone, which is why the checks on file contents branch on the kind.
class MaxRecords : public testing::TestWithParam<WriterKind> {
protected:
    // Does not create the output folder: a test that needs earlier files there makes it first, and
    // the others leave that to the job. The list file stays in place afterwards, so a second run
    // can read the same input.
    SplitJobResult Split(const std::string& list, std::int64_t maxRecords,
                         std::size_t buffer = 8192) {
        WriteFile(dir / "list.txt", list);
        SplitRequest request = ListRequest(dir / "list.txt", Out());
        // Fixed so that the expected bytes are the same whatever line end the request would
        // otherwise carry.
        request.eLineEnd = LineEnd::Lf;
        request.eWriter = GetParam();
        request.nGatherBytes = buffer;
        request.nMaxRecords = maxRecords;
        return RunSplitJob(request, events);
    }
    // Ends in a slash because the tests append file names to it directly.
    std::string Out() const { return dir / "out/"; }

    TempDir dir;
    EventRecorder events;
};

TEST_P(MaxRecords, Cases) {
    for (const PartsCase& test : kCases) {
        SCOPED_TRACE(test.name);
        // The cases share one temporary folder, and any file left by the case before would count
        // as an earlier run's records and shift where the new ones go.
        fs::remove_all(Out());
        fs::create_directory(Out());
        for (const auto& [name, bytes] : test.before)
            WriteFile(Out() + name, bytes);
        WriteFile(dir / "list.txt", test.list);
        SplitRequest request = ListRequest(dir / "list.txt", Out());
        request.eLineEnd = LineEnd::Lf;
        request.eWriter = GetParam();
        request.nGatherBytes = 8192;
        request.nMaxRecords = test.maxRecords;
        request.bSingleFile = test.singleFile;
        request.eGroupBy = test.by;
        if (test.csvHeader) {
            request.csv.bRows = true;
            request.csv.bHeader = true;
            // Columns count from one here: the address is the first field of each row.
            request.csv.nColumn = 1;
        }
        const SplitJobResult result = RunSplitJob(request, events);
        EXPECT_EQ(result.nLost, 0);
        EXPECT_EQ(WrittenCounts(result), test.written);
        // The dry run must have reported the full counts above and still leave exactly the files
        // it found.
        EXPECT_EQ(ReadFolder(Out()), GetParam() == WriterKind::DryRun ? test.before : test.after);
    }
}

// With --dedupe=folder a domain's earlier addresses are those of all its parts: an address
// that stands only in a part file is not written again, and the new ones go on in the last part.
TEST_P(MaxRecords, DedupeFromTheFolderReadsEveryPartOfTheDomain) {
    fs::create_directory(Out());
    WriteFile(Out() + "x.org.txt", "1@x.org\n2@x.org\n");
    WriteFile(Out() + "x.org.txt.0002", "3@x.org\n4@x.org\n");
    WriteFile(Out() + "x.org.txt.0003", "5@x.org\n");
    WriteFile(dir / "list.txt", "5@x.org\n3@x.org\nn@x.org\n1@X.ORG\nm@x.org\nn@x.org\n");
    SplitRequest request = ListRequest(dir / "list.txt", Out());
    request.eLineEnd = LineEnd::Lf;
    request.eWriter = GetParam();
    request.nGatherBytes = 8192;
    request.nMaxRecords = 2;
    request.eDedupe = DedupeMode::Folder;
    const SplitJobResult result = RunSplitJob(request, events);
    EXPECT_EQ(result.nLost, 0);
    // The four are 5 (in part 0003), 3 (in part 0002), 1 (in the domain's own file, spelled there
    // in another case) and the second n, which repeats an address of this same run. That leaves n,
    // which fills part 0003 up to 2, and m, which opens part 0004.
    EXPECT_EQ(result.arrRejected[static_cast<std::size_t>(RejectReason::Duplicate)], 4);
    EXPECT_EQ(WrittenCounts(result), (Counts{{"x.org.txt.0003", 1}, {"x.org.txt.0004", 1}}));
    if (GetParam() == WriterKind::DryRun)
        return;
    EXPECT_EQ(ReadFolder(Out()), (Files{{"x.org.txt", "1@x.org\n2@x.org\n"},
                                        {"x.org.txt.0002", "3@x.org\n4@x.org\n"},
                                        {"x.org.txt.0003", "5@x.org\nn@x.org\n"},
                                        {"x.org.txt.0004", "m@x.org\n"}}));
}

// With a limit of 1 every record gets a file: r1 the domain's own, r2 part 0002, and so on to r100
// in part 0100. The number in a part's name is thus the record's place in the list, and zero
// padding keeps 0010 behind 0009.
TEST_P(MaxRecords, TenthAndHundredthFilesSortInTheirOrder) {
    std::string list;
    for (int i = 1; i <= 100; ++i)
        list += "r" + std::to_string(i) + "@x.org\n";
    const SplitJobResult result = Split(list, 1);
    const Counts written = WrittenCounts(result);
    // The counts are keyed by name, so a hundred entries also mean a hundred different names.
    ASSERT_EQ(written.size(), 100U);
    EXPECT_TRUE(written.contains("x.org.txt.0010"));
    EXPECT_TRUE(written.contains("x.org.txt.0100"));
    if (GetParam() == WriterKind::DryRun)
        return;
    // In byte order the files hold the records in the list's order.
    const std::vector<std::string> names = ListFolder(Out());
    ASSERT_EQ(names.size(), 100U);
    EXPECT_EQ(names[9], "x.org.txt.0010");
    EXPECT_EQ(names[99], "x.org.txt.0100");
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadFile(Out() + names[i]), "r" + std::to_string(i + 1) + "@x.org\n") << i;
}

// The own file is full at 2, so a and b are charged to the link and c goes to part 0003. The line
// in the link's target is not counted as a record: if it were, only one record would have been
// charged to the link and b would have moved on.
TEST_P(MaxRecords, LinkWherePartShouldBeIsRefusedAndItsRecordsLost) {
    fs::create_directory(Out());
    WriteFile(dir / "target.txt", "theirs\n");
    WriteFile(Out() + "x.org.txt", "1@x.org\n2@x.org\n");
    fs::create_symlink(dir / "target.txt", Out() + "x.org.txt.0002");
    // The link is the last part in use: it takes the next two records, which are lost,
    // and the third goes on in the part after it.
    const SplitJobResult result = Split("a@x.org\nb@x.org\nc@x.org\n", 2);
    // Nothing may be written through the link to a file outside the output folder.
    EXPECT_EQ(ReadFile(dir / "target.txt"), "theirs\n");
    // Expected of the dry run too: it has to foresee the refusal without trying to write.
    EXPECT_EQ(result.nLost, 2);
    ASSERT_EQ(result.arrLostFiles.size(), 1U);
    EXPECT_NE(result.arrLostFiles[0].path.find("x.org.txt.0002"), std::string::npos);
    EXPECT_EQ(result.arrLostFiles[0].kind, RejectReason::IsLink);
    EXPECT_EQ(result.arrLostFiles[0].records, 2);
    EXPECT_EQ(WrittenCounts(result), (Counts{{"x.org.txt.0003", 1}}));
    if (GetParam() != WriterKind::DryRun) {
        EXPECT_EQ(ReadFile(Out() + "x.org.txt"), "1@x.org\n2@x.org\n");
        EXPECT_EQ(ReadFile(Out() + "x.org.txt.0003"), "c@x.org\n");
    }
}

// A summary lists a domain's spellings under its own file, or, when that took no records
// this run, under the first of its parts that did.
TEST_P(MaxRecords, SpellingsGoWithTheFirstFileWrittenTo) {
    // The own file is full under a limit of 1, so the two x.org records land in parts 0002 and
    // 0003, yet both spellings are listed under 0002. For y.org the own file took c, so it lists
    // both, although d went to a part.
    fs::create_directory(Out());
    WriteFile(Out() + "x.org.txt", "1@x.org\n");
    const SplitJobResult result = Split("a@X.org\nb@x.org\nc@y.org\nd@Y.ORG\n", 1);
    std::map<std::string, std::vector<std::string>> spellings;
    // A file without spellings adds no entry to the map, so the comparison below also proves that
    // the later parts list none.
    for (const WrittenFile& file : result.arrFiles) {
        for (const Spelling& spelling : file.spellings)
            spellings[file.name].push_back(spelling.bytes + ":" + std::to_string(spelling.records));
    }
    // Y.ORG stands before y.org though it came second in the list: spellings with equal counts are
    // in byte order, not in order of arrival.
    EXPECT_EQ(spellings, (std::map<std::string, std::vector<std::string>>{
                             {"x.org.txt.0002", {"X.org:1", "x.org:1"}},
                             {"y.org.txt", {"Y.ORG:1", "y.org:1"}}}));
}

// Many domains and a buffer of two blocks: fast mode writes out many times, and still
// every file holds what the per-record writer gives it, none more than the limit.
TEST_P(MaxRecords, SmallBufferGivesThePerRecordFiles) {
    // As 7 and 23 share no factor, the records go round all 23 domains, about 130 to each, or some
    // 19 files per domain at a limit of 7. The padding of 0 to 36 letters varies the record
    // length, so records do not line up with the ends of the buffer's blocks.
    std::string list;
    for (int i = 0; i < 3000; ++i)
        list += "user" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), 'z') +
                "@d" + std::to_string(i * 7 % 23) + ".example\n";
    // Both folders must start out equal, or the comparison at the end means nothing. The seeds
    // cover a partly filled file, and a domain with a part already there whose only record lacks
    // its LF.
    const auto seed = [](const std::string& folder) {
        fs::create_directory(folder);
        WriteFile(folder + "d3.example.txt", "old@d3.example\nold@d3.example\n");
        WriteFile(folder + "d5.example.txt", std::string(40, 'o') + "@d5.example\n");
        WriteFile(folder + "d5.example.txt.0002", "old@d5.example");
    };
    seed(Out());
    const SplitJobResult result = Split(list, 7);
    TempDir reference;
    seed(reference.Folder());
    SplitRequest request = ListRequest(dir / "list.txt", reference.Folder());
    request.eLineEnd = LineEnd::Lf;
    request.nMaxRecords = 7;
    const SplitJobResult perRecord = RunSplitJob(request, events);
    EXPECT_EQ(WrittenCounts(result), WrittenCounts(perRecord));
    EXPECT_EQ(result.nLost, 0);
    if (GetParam() == WriterKind::Gathering) {
        // More write-outs than files shows that the buffer really ran full during the run; had
        // everything fitted, this test would not reach the case it is for.
        EXPECT_GT(result.nWriteOuts, static_cast<std::int64_t>(result.arrFiles.size()));
    }
    if (GetParam() == WriterKind::DryRun)
        return;
    const Files files = ReadFolder(Out());
    EXPECT_EQ(files, ReadFolder(reference.Folder()));
    // The added 1 counts a last line that has no LF, as the limit does.
    for (const auto& [name, bytes] : files)
        EXPECT_LE(Lines(bytes) + (bytes.ends_with('\n') ? 0 : 1), 7) << name;
}

INSTANTIATE_TEST_SUITE_P(Writers, MaxRecords,
                         testing::Values(WriterKind::PerRecord, WriterKind::Gathering,
                                         WriterKind::DryRun),
                         WriterName);

// Up to 9999 the number is padded to four digits; past that, one underscore is put in front for
// each digit beyond four. An underscore is a higher byte than any digit, so _10000 sorts after
// 9999, and __100000 after _99999 by its second underscore.
TEST(PartName, SortsInByteOrderBeyondFourDigits) {
    const struct {
        std::uint64_t number;
        const char* name;
    } kNames[] = {{2, "a.txt.0002"},
                  {10, "a.txt.0010"},
                  {100, "a.txt.0100"},
                  {9999, "a.txt.9999"},
                  {10000, "a.txt._10000"},
                  {99999, "a.txt._99999"},
                  {100000, "a.txt.__100000"},
                  {18446744073709551615U, "a.txt.________________18446744073709551615"}};
    for (const auto& row : kNames)
        EXPECT_EQ(PartFiles::PartName("a.txt", row.number), row.name);
    // Starts from the domain's own file name, which has to sort before its first part. The loop
    // then crosses both steps in length, 9999 to 10000 and 99999 to 100000.
    std::string before = "a.txt";
    for (std::uint64_t number = 2; number < 200000; ++number) {
        std::string name = PartFiles::PartName("a.txt", number);
        ASSERT_LT(before, name) << number;
        before = std::move(name);
    }
}

// What the deduplication of earlier runs' records reads: every part a domain's file has.
TEST(PartFiles, ListsTheDomainFilesPartsInTheFolder) {
    // Part 0004 is left out on purpose: the parts are followed number by number and end at the
    // first one missing, so 0005 is not among them.
    TempDir dir;
    WriteFile(dir / "Mail.org.txt", "1@mail.org\n");
    WriteFile(dir / "Mail.org.txt.0002", "2@mail.org\n");
    WriteFile(dir / "Mail.org.txt.0003", "3@mail.org\n");
    WriteFile(dir / "Mail.org.txt.0005", "past a gap\n");
    const OutputFolder folder(dir.Folder(), false);
    OutputFileNames names(folder, CodePage());
    // Answers with the same tally for every name and reads no file, so the texts written above do
    // not matter to it.
    PartFiles parts(names, folder, [](const std::string&) { return RecordTally{{}, false, 1}; });
    parts.SetMaxRecords(10);
    // Asked for in capitals, the domain still gets the id of the file already there, and its parts
    // carry that file's spelling.
    const std::uint32_t id = names.IdFor("MAIL.ORG");
    std::vector<std::string> found;
    for (const std::uint32_t part : parts.Parts(id))
        found.push_back(names.Name(part));
    EXPECT_EQ(found, (std::vector<std::string>{"Mail.org.txt.0002", "Mail.org.txt.0003"}));
    // Its records go on in the last of them.
    std::uint32_t routed = id;
    // The id goes in as that of the domain's own file and comes back as that of the file the next
    // record belongs in. The own file is not full either, but once parts exist the last of them is
    // the one that goes on.
    EXPECT_EQ(parts.Route(routed).status, AppendStatus::Written);
    EXPECT_EQ(names.Name(routed), "Mail.org.txt.0003");
}

} // namespace

namespace {

// A resumed run counts a file only as far as its journal knew it: what lies beyond is the
// interrupted run's, and is not counted.
TEST(MaxRecordsReadLimit, CountsOnlyUpToTheLimitGiven) {
    // Each record is 8 bytes long, so a limit of 8 lets one of the three count. Under a maximum of
    // 3 there is then room for a and b, and c opens part 0002; counted whole, the file would have
    // been full and a would have gone to the part.
    TempDir dir;
    WriteFile(dir / "x.org.txt", "1@x.org\n2@x.org\n3@x.org\n");
    const OutputFolder folder(dir.Folder());
    PerRecordWriter writer(folder, "\n", CodePage());
    writer.SetMaxRecords(3);
    std::vector<std::string> asked;
    // Set before the first write, since that is when the file's earlier records are counted.
    writer.SetReadLimit([&](const std::string& name) {
        asked.push_back(name);
        return std::int64_t{8}; // the first record
    });
    ASSERT_TRUE(writer.Write("x.org", "a@x.org"));
    ASSERT_TRUE(writer.Write("x.org", "b@x.org"));
    ASSERT_TRUE(writer.Write("x.org", "c@x.org"));
    // Each name is asked for once, though x.org.txt takes two records: after the first count the
    // writer keeps its own. The part is asked for as well, even though no such file exists yet.
    EXPECT_EQ(asked, (std::vector<std::string>{"x.org.txt", "x.org.txt.0002"}));
    // The limit governs counting only. The bytes beyond it stay, and the new records go after
    // them, so the file ends up with five lines.
    EXPECT_EQ(ReadFile(dir / "x.org.txt"), "1@x.org\n2@x.org\n3@x.org\na@x.org\nb@x.org\n");
    EXPECT_EQ(ReadFile(dir / "x.org.txt.0002"), "c@x.org\n");
}

} // namespace
