// The block scanner as the job uses it (ListLines) against the per-line reader with the
// character-aware search: lines, first '@', slash verdict and position after each line
// must agree, at line ends on every side of a block's and a 64-byte chunk's edge.
#include "split/ListLines.h"
#include "platform/CString.h"
#include "platform/TextFileReader.h"
#include "split/BlockScanner.h"
#include "support/TempDir.h"
#include "support/WalkFind.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::string_literals;

namespace {

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// The text is an owned copy, so a recorded line stays as it was when the reader moves on.
struct Line {
    std::string text;
    std::size_t at;
    bool slash;
    std::uint64_t position;
    // All four fields take part, so comparing two vectors checks the number of lines, their order
    // and each detail at once.
    bool operator==(const Line&) const = default;
};

// The reference side: one ReadLine per line, then a search by characters.
std::vector<Line> ByLine(const std::string& path, std::size_t blockSize, CodePage codePage) {
    TextFileReader reader(blockSize);
    EXPECT_TRUE(reader.Open(CString(path)));
    std::vector<Line> lines;
    std::string_view text;
    // The walk ends when the position reaches the length, the reader reports the end of its data,
    // or a read fails. Scanned must stop after the same line, or the vectors differ in size.
    while (reader.GetPosition() < reader.GetLength() && !reader.AtEndOfData() &&
           reader.ReadLine(text)) {
        const int found = WalkFind(text, "@", codePage);
        const std::size_t at = found < 0 ? std::string_view::npos : static_cast<std::size_t>(found);
        bool slash = false;
        if (found >= 0) {
            const std::string_view domain = text.substr(at + 1);
            // A plain find is enough for '/', which lies below the range of double-byte trail
            // bytes. A backslash can be a trail byte, so it needs the walk, which starts on a
            // character boundary because '@' was found by walking too. Only the part after the
            // first '@' counts: "x/y@z" gives false, "x@y/z" true.
            slash =
                domain.find('/') != std::string_view::npos || WalkFind(domain, "\\", codePage) >= 0;
        }
        lines.push_back({std::string(text), at, slash, reader.GetPosition()});
    }
    return lines;
}

// The position is asked of the reader after each Next, so ListLines must leave it at the end of
// the line just handed out, not at the end of what it has scanned ahead.
std::vector<Line> Scanned(const std::string& path, std::size_t blockSize, CodePage codePage) {
    TextFileReader reader(blockSize);
    EXPECT_TRUE(reader.Open(CString(path)));
    ListLines source(reader, codePage);
    std::vector<Line> lines;
    ListLine line;
    while (source.Next(line))
        lines.push_back({std::string(line.text), line.at, line.slash, reader.GetPosition()});
    return lines;
}

TEST(ListLines, EdgeCasesMatchTheLineReader) {
    // With its LF this fills 64 bytes exactly. In the long case below, the first LF is at offset
    // 63, the '@' of the second line at 127 and its '/' at 191, each the last byte of a chunk,
    // while the LF at 192 is the first byte of the next.
    const std::string chunk(63, 'a');
    // Literals holding a NUL need the s suffix, or the string would end there. The text after \x1a
    // is a separate literal because its 'c' would otherwise be read as another hex digit.
    const std::string cases[] = {
        "",
        "a@b\r\n",
        "a@b",
        "a@b\r",
        "@\n@@\n\n\r\n",
        "x@y/z\r\nx@y\\z\r\nx/y@z\r\n",
        "a@b\0c\r\nd@e\r\n\0\n"s,
        "a@b\r\n\x1a"s + "c@d\n",
        "a@b\x1a\n"s,
        chunk + "\n" + chunk + "@" + chunk + "/\n" + chunk + chunk + "@x\r\n",
        std::string(200, '@') + "\n" + std::string(130, '/') + "@\n",
        // More lines in one block than the job takes in one batch.
        std::string(3000, '\n'),
        Repeated("a@b\n", 1000) + Repeated("@/\r\n", 700),
    };
    TempDir dir;
    for (const CodePage codePage : {CodePage(), CodePage(932), CodePage(936)}) {
        for (const std::string& bytes : cases) {
            WriteFile(dir / "list.txt", bytes);
            // From a block per byte to one that holds nearly every case whole; only the last case,
            // 6100 bytes, is larger than 4096.
            for (std::size_t block : {1, 7, 64, 65, 4096}) {
                EXPECT_EQ(Scanned(dir / "list.txt", block, codePage),
                          ByLine(dir / "list.txt", block, codePage))
                    << "code page " << codePage.Number() << ", block " << block << ": " << bytes;
            }
        }
    }
}

TEST(ListLines, RandomListsMatchTheLineReader) {
    std::mt19937 random(20261215);
    const char bytes[] = {'a', 'b', '@', '\n', '\r', '/', '\\', '\0', 26, '\x81', '.'};
    // Weights pair with bytes by index and add up to 64. A list of 350 bytes, the average, has
    // about 27 LFs and 11 bytes that are NUL or 26.
    const int weights[] = {30, 10, 4, 5, 3, 2, 2, 1, 1, 2, 4};
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    TempDir dir;
    for (int round = 0; round < 300; ++round) {
        std::string list(random() % 700, ' ');
        for (char& c : list)
            c = bytes[pick(random)];
        WriteFile(dir / "list.txt", list);
        const std::size_t block = 1 + random() % 300;
        // Byte 0x81 is a lead byte in 936 and takes the next byte with it, so odd rounds test
        // pairs and even rounds plain bytes.
        const CodePage codePage(round % 2 == 0 ? 0 : 936);
        ASSERT_EQ(Scanned(dir / "list.txt", block, codePage),
                  ByLine(dir / "list.txt", block, codePage))
            << "round " << round;
    }
}

// Addresses as double-byte lists hold them: most lines ASCII, some with characters whose
// trail bytes are '@', '/', a backslash or letters, lead bytes before an '@' or right at a line's
// end, and blocks that end inside a character.
TEST(ListLines, DoubleByteListsMatchTheCharacterWalk) {
    std::mt19937 random(27);
    const std::string trails = "@/\\Aa@\x81\xA1\xFE";
    const std::string ascii = "ab.@/\\";
    TempDir dir;
    for (const int number : {932, 936, 949, 950}) {
        const CodePage codePage(number);
        // Asking the code page itself gives each one its own set of lead bytes.
        std::string leads;
        for (int b = 0x80; b < 0x100; ++b) {
            if (codePage.IsLead(static_cast<unsigned char>(b)))
                leads += static_cast<char>(b);
        }
        for (int round = 0; round < 120; ++round) {
            std::string list;
            for (int n = static_cast<int>(random() % 60); n > 0; --n) {
                std::string line = "user" + std::to_string(random() % 100) + "@host.example";
                if (random() % 10 < 3) {
                    for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
                        std::string piece(1, leads[random() % leads.size()]);
                        piece += random() % 4 == 0 ? ascii[random() % ascii.size()]
                                                   : trails[random() % trails.size()];
                        line.insert(random() % (line.size() + 1), piece);
                    }
                }
                if (random() % 15 == 0)
                    line += leads[random() % leads.size()]; // a lead byte right before the end
                list += line + (random() % 3 == 0 ? "\r\n" : "\n");
            }
            WriteFile(dir / "list.txt", list);
            // Small blocks cut lines and characters apart; 4096 holds the whole list, at most 59
            // lines of 30 bytes.
            const std::size_t block = random() % 2 == 0 ? 1 + random() % 97 : 4096;
            ASSERT_EQ(Scanned(dir / "list.txt", block, codePage),
                      ByLine(dir / "list.txt", block, codePage))
                << "code page " << number << ", round " << round << ", block " << block;
        }
    }
}

TEST(BlockScanner, ALimitTakesTheFirstLinesOfTheSameScan) {
    std::mt19937 random(1215);
    std::string block;
    while (block.size() < 3000) {
        std::string line(random() % 9, 'a');
        for (char& c : line)
            c = "ab@/\\."[random() % 6];
        block += line + (random() % 3 == 0 ? "\r\n" : "\n");
    }
    // There cannot be more lines than bytes, so this scan is never cut short by its limit.
    std::vector<ScannedLine> all(block.size());
    const std::size_t total = ScanPlainLines(block, all.data(), all.size());
    // The largest limit below is 300, so each limited scan has to stop with lines left over.
    ASSERT_GT(total, 300u);
    for (std::size_t limit : {1, 2, 17, 63, 64, 65, 100, 300}) {
        std::vector<ScannedLine> some(limit);
        ASSERT_EQ(ScanPlainLines(block, some.data(), limit), limit);
        for (std::size_t i = 0; i < limit; ++i) {
            EXPECT_EQ(some[i].end, all[i].end) << "limit " << limit << ", line " << i;
            EXPECT_EQ(some[i].at, all[i].at) << "limit " << limit << ", line " << i;
            EXPECT_EQ(some[i].slash, all[i].slash) << "limit " << limit << ", line " << i;
        }
    }
}

// The plain lines of block one byte at a time, at most maxLines of them.
std::vector<ScannedLine> PlainLinesByByte(const std::string& block, std::size_t maxLines) {
    std::vector<ScannedLine> lines;
    ScannedLine line;
    for (std::size_t i = 0; i < block.size() && lines.size() < maxLines; ++i) {
        const char c = block[i];
        // The line being read is dropped, as is a last one without LF, since only an LF adds a
        // line.
        if (c == '\0' || c == '\x1a')
            break;
        if (c == '\n') {
            line.end = static_cast<std::uint32_t>(i);
            lines.push_back(line);
            // Offsets count from the start of the block, not of the line: "a\nb@/\n" gives ends 1
            // and 5, and the second line's '@' is at 3. The reset brings back kNoAt, without which
            // the next line's '@' would be missed.
            line = {};
        } else if (c == '@' && line.at == ScannedLine::kNoAt) {
            line.at = static_cast<std::uint32_t>(i);
        } else if ((c == '/' || c == '\\') && line.at != ScannedLine::kNoAt) {
            line.slash = true;
        }
    }
    return lines;
}

// Each instruction set has a build of its own, and the processor at hand runs only the
// widest: every build it can run must agree with the bytes read one by one, with lines
// long and short across chunks, NUL and Ctrl-Z, a last line without LF and any limit.
TEST(BlockScanner, EveryBuildAgreesWithTheBytesReadOneByOne) {
    std::mt19937 random(64);
    for (int round = 0; round < 4000; ++round) {
        // One in 100 gives lines that run across chunks, nine in 100 many line ends within one.
        const unsigned newlines = round % 4 == 0 ? 1 : 9; // in 100 bytes
        std::string block(random() % 400, 'a');
        for (char& c : block) {
            const unsigned pick = random() % 100;
            c = pick < newlines ? '\n' : pick < 20 ? '@' : pick < 26 ? '/' : pick < 29 ? '\\' : 'a';
            if (round % 3 == 0 && random() % 300 == 0)
                c = random() % 2 ? '\0' : '\x1a';
        }
        // Odd rounds cut the scan at 0 to 79 lines, even ones never do.
        const std::size_t limit = round % 2 ? random() % 80 : block.size();
        const std::vector<ScannedLine> want = PlainLinesByByte(block, limit);
        for (std::size_t build = 0; build < ScanBuildCount(); ++build) {
            // The spare entry keeps data() pointing at real storage when the limit is 0.
            std::vector<ScannedLine> got(limit + 1);
            got.resize(ScanPlainLinesWithBuild(build, block, got.data(), limit));
            ASSERT_EQ(got.size(), want.size()) << "build " << build << ", round " << round;
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(got[i].end, want[i].end) << "build " << build << ", round " << round;
                ASSERT_EQ(got[i].at, want[i].at) << "build " << build << ", round " << round;
                ASSERT_EQ(got[i].slash, want[i].slash) << "build " << build << ", round " << round;
            }
        }
    }
}

// The marks of two bytes the scan keeps on request, from every build the processor can
// run, against the bytes looked at one by one, up to the last line's LF; the lines are
// the same as without marks.
TEST(BlockScanner, EveryBuildMarksTheBytesItIsAskedFor) {
    std::mt19937 random(4180);
    for (int round = 0; round < 2000; ++round) {
        std::string block(random() % 300, 'a');
        for (char& c : block)
            c = ",\"a\n\x81\xff\0"[random() % (round % 4 == 0 ? 7 : 6)];
        const char first = random() % 2 ? ',' : '\xff';
        const std::size_t limit = round % 2 ? random() % 20 : block.size();
        const std::vector<ScannedLine> want = PlainLinesByByte(block, limit);
        const std::size_t words = MarkWords(block.size());
        std::vector<std::uint64_t> wantFirst(words), wantSecond(words);
        for (std::size_t i = 0; i < block.size(); ++i) {
            wantFirst[i / 64] |= std::uint64_t{block[i] == first} << (i % 64);
            wantSecond[i / 64] |= std::uint64_t{block[i] == '"'} << (i % 64);
        }
        // The words up to the last line's LF.
        const std::size_t marked = want.empty() ? 0 : want.back().end / 64 + 1;
        wantFirst.resize(marked);
        wantSecond.resize(marked);
        for (std::size_t build = 0; build < ScanBuildCount(); ++build) {
            std::vector<std::uint64_t> gotFirst(words, ~0ull), gotSecond(words, ~0ull);
            const ByteMarks marks{first, '"', gotFirst.data(), gotSecond.data()};
            std::vector<ScannedLine> got(limit + 1);
            got.resize(ScanPlainLinesWithBuild(build, block, got.data(), limit, &marks));
            ASSERT_EQ(got.size(), want.size()) << "build " << build << ", round " << round;
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got[i].end, want[i].end) << "build " << build << ", round " << round;
            gotFirst.resize(marked);
            gotSecond.resize(marked);
            ASSERT_EQ(gotFirst, wantFirst) << "build " << build << ", round " << round;
            ASSERT_EQ(gotSecond, wantSecond) << "build " << build << ", round " << round;
        }
    }
}

} // namespace
