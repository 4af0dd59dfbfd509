// Rows of CSV and TSV lists: which file each row goes to and with which bytes, in both
// writing modes, and what happens to rows that give no address.
#include "split/CsvRows.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/RowsRead.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

using Losses = std::map<std::string, std::int64_t>;

// One row of the table below. The rows are filled in by position, so a new field belongs at the
// end with a default, or the existing rows change their meaning.
struct RowCase {
    const char* name;
    std::string list;
    CsvFormat format;
    Files files;            // the output folder afterwards
    // Compared as a whole map: a reason that a row does not list must not turn up in the result
    // either.
    Losses losses = {};     // accepted rows not written, by reason
    // Rows whose column is missing or empty count here, while a field that has text but no domain
    // does not, and neither does the header.
    std::int64_t total = 0; // rows counted
    std::string filter = "";
    LineEnd lineEnd = LineEnd::CrLf;
};

CsvFormat Column(std::size_t column, char delimiter = ',', bool header = false) {
    CsvFormat format;
    format.bRows = true;
    format.nColumn = column;
    format.chDelimiter = delimiter;
    format.bHeader = header;
    return format;
}

// The number stays 0 because the column is looked up by name, which needs the header row; hence
// bHeader is true.
CsvFormat Named(const std::string& name) {
    CsvFormat format = Column(0, ',', true);
    format.strColumnName = name;
    return format;
}

struct Outcome {
    Files files;
    Losses losses;
    SplitJobResult result;
};

// Runs one whole job in a folder of its own and collects what it left. The files are read back
// while the folder still exists, so the outcome stays usable after the return.
Outcome Split(const RowCase& c, WriterKind writer, const Files& before = {}) {
    TempDir dir;
    WriteFile(dir / "list.csv", c.list);
    const std::string out = dir / "out/";
    // Made ahead of the job so that the files given in before have a place to go.
    std::filesystem::create_directory(out);
    for (const auto& [name, bytes] : before)
        WriteFile(out + name, bytes);
    SplitRequest request = ListRequest(dir / "list.csv", out, c.filter);
    request.csv = c.format;
    request.eWriter = writer;
    request.eLineEnd = c.lineEnd;
    EventRecorder events;
    Outcome outcome;
    outcome.result = RunSplitJob(request, events);
    outcome.files = ReadFolder(out);
    // Turned into a map so that a comparison does not depend on the order in which the job lists
    // its reasons.
    for (const SplitLoss& loss : outcome.result.arrLosses)
        outcome.losses[loss.strReason] = loss.nRecords;
    return outcome;
}

// Records keep the row's own bytes, quotes and inner line breaks included; only the row's last
// line end is replaced. The file name comes from the decoded field, so "ann@q""x.example" goes to
// q"x.example.txt. With an unclosed quote, row 2 runs on to the end and swallows row 3, which
// makes two rows and one loss. The length 41 in the NUL row counts 17 + 1 + 4 + 2 + 17 bytes, so
// that list ends without a line end.
const RowCase kRows[] = {
    {"PlainRowsCrLfAndLf",
     "1,Ann,ann@a.example,x\r\n2,Bob,bob@b.example\n3,Cy,cy@a.example",
     Column(3),
     {{"a.example.txt", "1,Ann,ann@a.example,x\r\n3,Cy,cy@a.example\r\n"},
      {"b.example.txt", "2,Bob,bob@b.example\r\n"}},
     {},
     3},
    {"DelimiterInsideQuotes",
     "1,\"Smith, Ann\",ann@a.example\r\n\"2,\",\"x,y\",\"bob@b.example\"\r\n",
     Column(3),
     {{"a.example.txt", "1,\"Smith, Ann\",ann@a.example\r\n"},
      {"b.example.txt", "\"2,\",\"x,y\",\"bob@b.example\"\r\n"}},
     {},
     2},
    {"DoubledQuotesAreUnescapedInTheAddress",
     "1,\"say \"\"hi\"\"\",\"ann@q\"\"x.example\"\r\n",
     Column(3),
     {{"q\"x.example.txt", "1,\"say \"\"hi\"\"\",\"ann@q\"\"x.example\"\r\n"}},
     {},
     1},
    {"LineBreaksInsideQuotesStayInOneRecord",
     "1,\"two\r\nlines\",ann@a.example\r\n2,\"lf\nonly\",bob@b.example\n3,\"\n\",cy@a.example\n",
     Column(3),
     {{"a.example.txt", "1,\"two\r\nlines\",ann@a.example\r\n3,\"\n\",cy@a.example\r\n"},
      {"b.example.txt", "2,\"lf\nonly\",bob@b.example\r\n"}},
     {},
     3},
    {"LfLineEndReplacesOnlyTheRowsLast",
     "1,\"two\r\nlines\",ann@a.example\r\n",
     Column(3),
     {{"a.example.txt", "1,\"two\r\nlines\",ann@a.example\n"}},
     {},
     1,
     "",
     LineEnd::Lf},
    {"AddressFieldSpanningLines",
     "1,\"ann@a.exa\nmple\"\n",
     Column(2),
     {{"a.exa\nmple.txt", "1,\"ann@a.exa\nmple\"\r\n"}},
     {},
     1},
    {"FirstAtOfTheFieldNotOfTheRow",
     "bob@wrong.example,ann@a.example@b\r\n",
     Column(2),
     {{"a.example@b.txt", "bob@wrong.example,ann@a.example@b\r\n"}},
     {},
     1},
    {"MissingAndEmptyColumns",
     "1,Ann\r\n2,Bob,\r\n3,Cy,\"\"\r\n4,Di,di@a.example\r\n5\r\n",
     Column(3),
     {{"a.example.txt", "4,Di,di@a.example\r\n"}},
     {{kReasonNoColumn, 2}, {kReasonEmptyColumn, 2}},
     5},
    {"FieldWithoutADomainIsNotCounted",
     "1,Ann,ann\r\n2,Bob,bob@\r\n3,Cy,cy@a.example\r\n",
     Column(3),
     {{"a.example.txt", "3,Cy,cy@a.example\r\n"}},
     {},
     1},
    {"FilterMatchesTheWholeRow",
     "1,Smith,ann@a.example\r\n2,Jones,bob@b.example\r\n3,Jo,\r\n4,Smith,\r\n",
     Column(3),
     {{"a.example.txt", "1,Smith,ann@a.example\r\n"}},
     {{kReasonEmptyColumn, 1}},
     4,
     "Smith"},
    {"HeaderByNameAfterABom",
     "\xEF\xBB\xBFid,E-mail\r\n1,ann@a.example\r\n2,bob@b.example\r\n",
     Named("E-mail"),
     {{"a.example.txt", "\xEF\xBB\xBFid,E-mail\r\n1,ann@a.example\r\n"},
      {"b.example.txt", "\xEF\xBB\xBFid,E-mail\r\n2,bob@b.example\r\n"}},
     {},
     2},
    {"QuotedHeaderNameWithALineBreak",
     "id,\"mail\naddress\"\n1,ann@a.example\n",
     Named("mail\naddress"),
     {{"a.example.txt", "id,\"mail\naddress\"\r\n1,ann@a.example\r\n"}},
     {},
     1},
    {"HeaderByNumberIsNeverCounted",
     "id,mail@header.example\n1,ann@a.example\n",
     Column(2, ',', true),
     {{"a.example.txt", "id,mail@header.example\r\n1,ann@a.example\r\n"}},
     {},
     1},
    {"BomWithoutHeaderBelongsToNoRow",
     "\xEF\xBB\xBF"
     "ann@a.example,1\r\n",
     Column(1),
     {{"a.example.txt", "ann@a.example,1\r\n"}},
     {},
     1},
    {"TabSeparated",
     "1\tSmith, Ann\tann@a.example\r\n2\t\"x\ty\"\tbob@b.example\r\n",
     Column(3, '\t'),
     {{"a.example.txt", "1\tSmith, Ann\tann@a.example\r\n"},
      {"b.example.txt", "2\t\"x\ty\"\tbob@b.example\r\n"}},
     {},
     2},
    {"QuoteInsideAnUnquotedFieldIsAByte",
     "1,5\" disk,ann@a.example\r\n2,\"a\"b,bob@b.example\r\n",
     Column(3),
     {{"a.example.txt", "1,5\" disk,ann@a.example\r\n"},
      {"b.example.txt", "2,\"a\"b,bob@b.example\r\n"}},
     {},
     2},
    {"UnclosedQuoteAtTheEnd",
     "1,x,ann@a.example\r\n2,\"open,bob@b.example\r\n3,y,cy@a.example\r\n",
     Column(3),
     {{"a.example.txt", "1,x,ann@a.example\r\n"}},
     {{kReasonUnclosedQuote, 1}},
     2},
    {"SlashInTheDomain", "1,x,ann@a/b\r\n", Column(3), {}, {{kReasonSlash, 1}}, 1},
    {"NulDropsTheRestOfItsLine",
     std::string("1,x,ann@a.example\0tail\r\n2,y,bob@b.example\r\n", 41),
     Column(3),
     {{"a.example.txt", "1,x,ann@a.example\r\n"}, {"b.example.txt", "2,y,bob@b.example\r\n"}},
     {},
     2},
    {"CtrlZEndsTheList",
     "1,x,ann@a.example\r\n\x1a"
     "2,y,bob@b.example\r\n",
     Column(3),
     {{"a.example.txt", "1,x,ann@a.example\r\n"}},
     {},
     1},
};

class Rows : public testing::TestWithParam<RowCase> {};

// Both writers are held to the same expected values, not merely to each other, so an error they
// share is caught as well.
TEST_P(Rows, DecideFileAndBytesInBothModes) {
    const RowCase& c = GetParam();
    for (const WriterKind writer : {WriterKind::PerRecord, WriterKind::Gathering}) {
        // The checks are the same for both writers; without this a failure would not tell which of
        // them it came from.
        SCOPED_TRACE(writer == WriterKind::PerRecord ? "per record" : "gathering");
        const Outcome outcome = Split(c, writer);
        EXPECT_FALSE(outcome.result.Failed());
        EXPECT_EQ(outcome.files, c.files);
        EXPECT_EQ(outcome.losses, c.losses);
        EXPECT_EQ(outcome.result.nTotal, c.total);
        std::int64_t written = 0;
        for (const WrittenFile& file : outcome.result.arrFiles)
            written += file.records;
        // Nothing may vanish silently: a matched row is either in a file or counted as lost. For
        // MissingAndEmptyColumns that is 1 written + 4 lost = 5 matched.
        EXPECT_EQ(written + outcome.result.nLost, outcome.result.nMatched);
    }
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Csv, Rows, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<RowCase>& param) {
                             return std::string(param.param.name);
                         });

// The header goes first into files this run makes and files it finds empty, never into
// files that hold something.
TEST(CsvHeader, WrittenIntoNewAndEmptyFilesOnly) {
    // The expected files stay empty here because they depend on what the folder held before; the
    // test spells them out itself.
    const RowCase c{"",
                    "id,mail\n1,ann@a.example\n2,bob@b.example\n3,cy@c.example\n",
                    Column(2, ',', true),
                    {}};
    // The three domains cover the three states of a file: a is there but empty, b holds a row
    // already, and c does not exist.
    const Files before = {{"a.example.txt", ""}, {"b.example.txt", "0,old@b.example\r\n"}};
    for (const WriterKind writer : {WriterKind::PerRecord, WriterKind::Gathering}) {
        const Outcome outcome = Split(c, writer, before);
        const Files expected = {
            {"a.example.txt", "id,mail\r\n1,ann@a.example\r\n"},
            {"b.example.txt", "0,old@b.example\r\n2,bob@b.example\r\n"},
            {"c.example.txt", "id,mail\r\n3,cy@c.example\r\n"},
        };
        EXPECT_EQ(outcome.files, expected);
    }
}

TEST(CsvHeader, NameNotInTheHeaderEndsTheJobBeforeTheFolderIsMade) {
    // The second list is empty and so has no header at all. It must end in the same failure as a
    // header that lacks the name.
    for (const std::string list : {"id,mail\n1,ann@a.example\n", ""}) {
        TempDir dir;
        WriteFile(dir / "list.csv", list);
        SplitRequest request = ListRequest(dir / "list.csv", dir / "out/");
        request.bOpenListFirst = true;
        request.csv = Named("E-mail");
        EventRecorder events;
        const SplitJobResult result = RunSplitJob(request, events);
        // An ASSERT, because the lines below read the first element, which must exist.
        ASSERT_EQ(result.arrFailures.size(), 1u);
        EXPECT_EQ(result.arrFailures[0].kind, SplitFailureKind::NoSuchColumn);
        EXPECT_EQ(result.arrFailures[0].column, "E-mail");
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

// A quote that is never closed must not make the rest of a huge list one row in memory:
// a row is held to the longest line's limit.
TEST(CsvRows, RowLongerThanTheLineLimitEndsTheSplit) {
    // The 200 lines of 41 bytes add 8,200 bytes to the open row, more than either number given to
    // the reader. Each line alone is far below both, so it is the length of the joined row that
    // has to trip the limit, not that of a line.
    TempDir dir;
    std::string list = "1,x,ann@a.example\n2,\"open\n";
    for (int i = 0; i < 200; ++i)
        list += "0123456789012345678901234567890123456789\n";
    WriteFile(dir / "list.csv", list);
    TextFileReader reader(4096, 1024);
    ASSERT_TRUE(reader.Open(CString(dir / "list.csv")));
    CsvRows rows(reader, CodePage(), Column(3));
    CsvRow row;
    ASSERT_TRUE(rows.Next(row));
    EXPECT_EQ(row.address, "ann@a.example");
    EXPECT_FALSE(rows.Next(row));
    EXPECT_TRUE(rows.RowTooLong());
    // The line where the row began, which is where the open quote can be found, and not the line
    // on which the limit was passed.
    EXPECT_EQ(rows.FailedLine(), 2);
    // The failure is final: a further call must not take up reading in the middle of the broken
    // row.
    EXPECT_FALSE(rows.Next(row));
}

// When found is false the value is not looked at, so those cases leave it empty.
struct FieldCase {
    std::string row;
    std::size_t column;
    bool found;
    std::string value;
};

// An empty row still has one field, which is empty, but no second one; "a," has two. Text behind a
// closing quote is joined on, so "a"b gives ab. An open quote runs to the end of the row and still
// counts as found here, while the job counts such a row as lost.
TEST(CsvField, ValuesOfFields) {
    const FieldCase cases[] = {
        {"a,b,c", 1, true, "a"},
        {"a,b,c", 3, true, "c"},
        {"a,b,c", 4, false, ""},
        {"a,,c", 2, true, ""},
        {"\"a,b\",c", 1, true, "a,b"},
        {"\"a,b\",c", 2, true, "c"},
        {"\"a\"\"b\"", 1, true, "a\"b"},
        {"\"\"\"\"", 1, true, "\""},
        {"\"a\"b,c", 1, true, "ab"},
        {"x,\"a\r\nb\"", 2, true, "a\r\nb"},
        {"x,\"open", 2, true, "open"},
        {"", 1, true, ""},
        {"", 2, false, ""},
        {"a,", 2, true, ""},
    };
    for (const FieldCase& c : cases) {
        std::string scratch;
        // A view owns no bytes, so scratch is declared beside it and lives until the comparison is
        // done.
        std::string_view value;
        EXPECT_EQ(FindCsvField(c.row, c.column, ',', CodePage(), scratch, value), c.found)
            << c.row << " #" << c.column;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.row << " #" << c.column;
        }
    }
}

} // namespace

namespace {

// In a double-byte code page the delimiter may be the trail byte of a character (GBK
// 0x81 0x7C): it separates nothing there, in the row's fields nor in the domain's '@'.
TEST(CsvRows, TrailBytesAreNeverDelimitersOrQuotes) {
    // Under 936 the first row starts with the character 0x81 0x7C and then x, so its first real
    // delimiter is the second '|' and column 2 is the quoted address.
    TempDir dir;
    WriteFile(dir / "list.csv", "\x81|x|\"ann@a.example\"\n\x81@|bob@b.example\n");
    SplitRequest request = ListRequest(dir / "list.csv", dir / "out/");
    request.codePage = CodePage(936);
    // The delimiter is '|' because its byte 0x7C can be a trail byte in GBK. A comma, 0x2C, lies
    // below the trail byte range and would show nothing.
    request.csv = Column(2, '|');
    EventRecorder events;
    const SplitJobResult result = RunSplitJob(request, events);
    EXPECT_FALSE(result.Failed());
    // Read byte by byte, the first row's second field would be "x", without an address.
    const Files expected = {{"a.example.txt", "\x81|x|\"ann@a.example\"\r\n"},
                            {"b.example.txt", "\x81@|bob@b.example\r\n"}};
    EXPECT_EQ(ReadFolder(dir / "out/"), expected);
    // Both rows count, so neither was dropped for want of an address.
    EXPECT_EQ(result.nTotal, 2);
}

} // namespace

namespace {

// A random field: plain bytes, an address, quotes around the delimiter, doubled quotes,
// line breaks inside quotes, a quote inside an unquoted field, bytes behind a closing
// quote, an unclosed quote, NUL, Ctrl-Z, characters of UTF-8 and of double-byte code
// pages whose trail byte is the delimiter, '@', a slash or a backslash.
std::string RandomField(std::mt19937& random, char delimiter) {
    static const std::string kPieces[] = {
        "ann",   "bob@b.example", "@",      "x@y/z", "a\\b", "\xC3\xA9", "\x81@", "\x81|",
        "\x81,", "\x81\"",        "\x81\\", "5\"",   "\r",   "\x81",     "..",    "",
    };
    const std::string d(1, delimiter);
    std::string inside;
    for (int n = static_cast<int>(random() % 4); n > 0; --n)
        inside += kPieces[random() % std::size(kPieces)];
    switch (random() % 16) {
    case 0:
        return "\"" + inside + d + inside + "\"";
    case 1:
        return "\"" + inside + "\"\"" + inside + "\"";
    case 2:
        return "\"" + inside + (random() % 2 ? "\n" : "\r\n") + inside + "\"";
    case 3:
        return "\"" + inside + "\"" + inside; // bytes behind the closing quote
    case 4:
        return "\"" + inside; // unclosed, perhaps up to the list's end
    case 5:
        return std::string(70 + random() % 80, 'w') + "@long.example"; // rows across words
    case 6:
        return random() % 2 ? std::string(1, '\0') : std::string(1, '\x1a');
    case 7:
        return "\"\"";
    case 8:
        return std::string(random() % 70, 'p'); // rows of every length around 64 bytes
    default:
        return inside;
    }
}

std::string RandomList(std::mt19937& random, char delimiter) {
    // A third of the lists without quotes: their long rows take the search between
    // delimiters across words.
    const bool quotes = random() % 3 != 0;
    std::string list = random() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    for (int rows = static_cast<int>(random() % 40); rows > 0; --rows) {
        // Now and then many fields, so long rows have delimiters at every place of a word.
        const int most = random() % 4 == 0 ? 30 : 7;
        for (int fields = 1 + static_cast<int>(random() % most); fields > 0; --fields) {
            std::string field = RandomField(random, delimiter);
            if (!quotes)
                std::erase(field, '"');
            list += field;
            if (fields > 1)
                list += delimiter;
        }
        list += random() % 3 == 0 ? "\n" : "\r\n";
    }
    if (random() % 4 == 0 && !list.empty())
        list.pop_back(); // no line end, or a CR alone, at the end
    return list;
}

// The marked search must find every row, field, '@' and slash verdict, problem, line
// number and reader position the character walk finds, with blocks that end anywhere
// (inside a field, between CR and LF) and in every code page: in a double-byte one the
// marks are not used, and a trail byte that equals the delimiter separates nothing.
TEST(CsvRows, MarkedSearchMatchesTheCharacterWalkOnRandomRows) {
    std::mt19937 random(2027);
    const char delimiters[] = {',', ',', '\t', '|', '@', '\\', ';'};
    int seen[4] = {}; // rows by problem
    int spanning = 0; // rows of several lines
    int tooLong = 0;  // lists that ended at a row too long
    TempDir dir;
    for (int round = 0; round < 1000; ++round) {
        const char delimiter = delimiters[random() % std::size(delimiters)];
        const std::string list = RandomList(random, delimiter);
        WriteFile(dir / "list.csv", list);
        CsvFormat format =
            Column(1 + random() % (random() % 4 == 0 ? 30 : 7), delimiter, random() % 4 == 0);
        if (random() % 8 == 0) {
            format.nColumn = 0;
            format.bHeader = true;
            format.strColumnName = random() % 2 ? "bob@b.example" : "ann";
        }
        const CodePage codePage(round % 5 == 0 ? 936 : round % 7 == 0 ? 932 : 0);
        const std::size_t block = random() % 3 == 0 ? 4096 : 1 + random() % 200;
        // A small line limit now and then, so that rows grow too long.
        const std::size_t longest = random() % 10 == 0 ? 64 + random() % 200 : 1 << 20;
        RowsRead got[2];
        for (const CsvRows::Search search : {CsvRows::Search::Marks, CsvRows::Search::Walk}) {
            TextFileReader reader(block, longest);
            ASSERT_TRUE(reader.Open(CString(dir / "list.csv")));
            got[search == CsvRows::Search::Walk] = ReadRows(reader, codePage, format, search);
        }
        ASSERT_EQ(got[0], got[1]) << "round " << round << ", code page " << codePage.Number()
                                  << ", block " << block << ", column " << format.nColumn
                                  << ", delimiter " << delimiter << ":\n"
                                  << list;
        for (const RowRead& row : got[0].rows) {
            ++seen[static_cast<int>(row.problem)];
            spanning += row.text.find('\n') != std::string::npos ? 1 : 0;
        }
        tooLong += got[0].tooLong ? 1 : 0;
    }
    // The rows took every way through the search.
    for (const int count : seen)
        EXPECT_GT(count, 50);
    EXPECT_GT(spanning, 50);
    EXPECT_GT(tooLong, 5);
}

// Quotes and delimiters at every place around the edges of the marks' 64-bit words: a
// quote inside an unquoted field, an opening quote behind a delimiter, a closing quote
// before one, doubled quotes.
TEST(CsvRows, MarkedSearchMatchesTheWalkAtTheEdgesOfWords) {
    const std::string tails[] = {
        "5\"x,ann@a.example",        "\"q,q\",ann@a.example",     ",\"q\"\"\",bob@b.example",
        ",\"q\"x,\"y\",c@c.example", "\"\",\"\"\"\",d@d.example",
    };
    std::string list;
    for (std::size_t offset = 50; offset < 140; ++offset) {
        for (const std::string& tail : tails)
            list += std::string(offset, 'a') + "," + tail + "\r\n";
    }
    TempDir dir;
    WriteFile(dir / "list.csv", list);
    for (const std::size_t column : {2, 3, 4}) {
        RowsRead got[2];
        for (const CsvRows::Search search : {CsvRows::Search::Marks, CsvRows::Search::Walk}) {
            TextFileReader reader(1 << 16);
            ASSERT_TRUE(reader.Open(CString(dir / "list.csv")));
            got[search == CsvRows::Search::Walk] =
                ReadRows(reader, CodePage(), Column(column), search);
        }
        EXPECT_EQ(got[0], got[1]) << "column " << column;
        EXPECT_EQ(got[0].rows.size(), 90u * std::size(tails));
    }
}

} // namespace
