/*
 * Writes small and large lists to a temporary folder and checks the lines, byte positions and
 * errors a reader gives for them. In the usual path a reader is opened on a path or a descriptor,
 * ReadLine is called until it returns false, and only then do Error, LineTooLong, CtrlZOffset or
 * AtEndOfData tell why the reading ended. The block size is varied throughout, because where a
 * block ends must not show in the result. Later tests change the file between two reads, by
 * appending or cutting, or stop a reader that waits on a FIFO from another thread.
 */
#include "platform/TextFileReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <random>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// One file content and the lines it must give. The name becomes the last part of the test's name,
// so it must be unique in the table and hold only letters, digits and underscores.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// Reads a whole file and, if asked, notes the position after each line, so that positions[i]
// belongs to lines[i]. It uses EXPECT because the fatal ASSERT macros cannot stand in a function
// that returns a value. It also expects Error() to be 0, so tests of failing reads need a loop of
// their own.
std::vector<std::string> ReadAll(const std::string& path, std::size_t blockSize,
                                 std::vector<std::uint64_t>* positions = nullptr) {
    TextFileReader reader(blockSize);
    EXPECT_TRUE(reader.Open(path.c_str()));
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.ReadLine(line)) {
        // Makes a string of its own from the view, so the result does not depend on how long the
        // reader keeps those bytes.
        lines.emplace_back(line);
        if (positions)
            positions->push_back(reader.GetPosition());
    }
    EXPECT_EQ(reader.Error(), 0);
    return lines;
}

class ReaderTable : public testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTable, CutsLinesAtEveryBlockSize) {
    const ReadCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "list.txt", c.bytes);
    // With blocks of 1 byte every CR LF pair is split between two reads, while 1 << 20 bytes take
    // any case of the table in one read; the sizes between move the cut through the lines.
    for (std::size_t blockSize : {1, 2, 3, 7, 64, 1 << 20})
        EXPECT_EQ(ReadAll(dir / "list.txt", blockSize), c.lines) << "block size " << blockSize;
}

// A line ends at LF, and one CR just before it goes too: "ann@beta\r\r\n" keeps its first CR. A
// NUL ends the text of its line but not the line itself. In Utf16Ascii the first line runs to the
// LF and gives "a"; the NUL left behind the LF is a last line without its end and gives "".
// Literals are split after \x1a because a hex escape would take a following b or c as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderTable,
    testing::Values(ReadCase{"Empty", "", {}}, ReadCase{"OneLf", "\n", {""}},
                    ReadCase{"Lf", "a\nb\n", {"a", "b"}},
                    ReadCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                    ReadCase{"LastLineWithoutEnd", "a\nb", {"a", "b"}},
                    ReadCase{"LoneCrKept", "a\rb\n", {"a\rb"}},
                    ReadCase{"CrCrLfKeepsOne", "ann@beta\r\r\n", {"ann@beta\r"}},
                    ReadCase{"CrAtEndOfFileKept", "a\r", {"a\r"}},
                    ReadCase{"CtrlZEndsData",
                             "a\nb\x1a"
                             "c\nd\n",
                             {"a", "b"}},
                    ReadCase{"CtrlZAtLineStart",
                             "a\n\x1a"
                             "b\n",
                             {"a"}},
                    ReadCase{"CtrlZAfterNul",
                             "a\0b\x1a"
                             "c\nd\n",
                             {"a"}},
                    ReadCase{"NulEndsText", std::string("ab\0cd\r\nef\n", 10), {"ab", "ef"}},
                    ReadCase{"NulAtStart", std::string("\0x@y\n", 5), {""}},
                    ReadCase{"CrBeforeNulKept", std::string("a\r\0b\r\nc\n", 8), {"a\r", "c"}},
                    ReadCase{"NulBeforeCrLf", std::string("ab\0\r\nc", 6), {"ab", "c"}},
                    ReadCase{"NulInLastLine", std::string("ab\0cd", 5), {"ab"}},
                    ReadCase{"Utf16Ascii", std::string("a\0@\0b\0\r\0\n\0", 10), {"a", ""}},
                    ReadCase{"EmptyLines", "\n\r\n\n", {"", "", ""}}),
    [](const testing::TestParamInfo<ReadCase>& p) { return p.param.name; });

// A line longer than the limit ends the reading, however it is made: plain bytes, or NUL
// bytes that are consumed but not kept (/dev/zero as the list).
TEST(TextFileReader, LineLongerThanTheLimitEndsTheReading) {
    TempDir dir;
    // What a reader with a limit of 100 bytes must return, and whether it must report a line over
    // that limit.
    struct LimitCase {
        std::string bytes;
        std::vector<std::string> lines;
        bool tooLong;
    };
    // 100 bytes still pass and 101 do not, with or without a line end behind them. The NUL cases
    // show that consumed bytes count, not kept ones: 100 NULs give an empty line and reading goes
    // on to "c@d", while 500 end it although no text was kept.
    const LimitCase cases[] = {
        {"a@b\n" + std::string(100, 'x') + "\nc@d\n", {"a@b", std::string(100, 'x'), "c@d"}, false},
        {"a@b\n" + std::string(101, 'x') + "\nc@d\n", {"a@b"}, true},
        {"a@b\n" + std::string(101, 'x'), {"a@b"}, true},
        {"a@b\n" + std::string(500, '\0') + "\nc@d\n", {"a@b"}, true},
        {"a@b\n" + std::string(100, '\0') + "\nc@d\n", {"a@b", "", "c@d"}, false},
    };
    for (const LimitCase& c : cases) {
        WriteFile(dir / "list.txt", c.bytes);
        // Blocks of 16 bytes make a line of 100 span several reads, so the length has to be
        // counted across blocks.
        TextFileReader reader(16, 100);
        ASSERT_TRUE(reader.Open(CString(dir / "list.txt")));
        std::vector<std::string> lines;
        std::string_view line;
        while (reader.ReadLine(line))
            lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.LineTooLong(), c.tooLong);
        // A line over the limit is not an Error(): a caller that asks only for the error would
        // take the list as read to its end.
        EXPECT_EQ(reader.Error(), 0);
        EXPECT_FALSE(reader.ReadLine(line)); // and stays ended
    }
}

TEST(TextFileReader, TellsWhereACtrlZEndedTheData) {
    TempDir dir;
    for (const std::size_t block : {1, 4, 1 << 20}) {
        // The literal is split because \x1a followed by e would be read as one longer hex escape.
        // The Ctrl-Z stands at offset 8, after the 5 bytes of "a@b\r\n" and the 3 of "c@d"; the
        // length stays that of the whole file, 5 + 3 + 1 + 5 = 14.
        WriteFile(dir / "list.txt", "a@b\r\nc@d\x1a"
                                    "e@f\r\n");
        TextFileReader reader(block);
        ASSERT_TRUE(reader.Open(CString(dir / "list.txt")));
        std::string_view line;
        while (reader.ReadLine(line)) {
        }
        EXPECT_EQ(reader.CtrlZOffset(), 8) << block;
        EXPECT_EQ(reader.GetLength(), 14u);
        WriteFile(dir / "plain.txt", "a@b\r\n");
        // The same reader is opened again, so the offset found in the first file must be
        // forgotten: -1 means that no Ctrl-Z was met.
        ASSERT_TRUE(reader.Open(CString(dir / "plain.txt")));
        while (reader.ReadLine(line)) {
        }
        EXPECT_EQ(reader.CtrlZOffset(), -1);
    }
}

TEST(TextFileReader, PositionCountsEveryByteConsumed) {
    TempDir dir;
    WriteFile(dir / "list.txt", "ab\r\nc\nd\r\r\ne");
    std::vector<std::uint64_t> positions;
    ReadAll(dir / "list.txt", 3, &positions);
    // "ab\r\n" ends at 4, "c\n" at 6, "d\r\r\n" at 10 and the unended "e" at 11. Dropped line ends
    // count as well, and blocks of 3 bytes put the first CR and its LF in different blocks.
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{4, 6, 10, 11}));
}

TEST(TextFileReader, RandomBlocksGiveTheSameLinesAndPositions) {
    // The fixed seed gives the same files in every run, so a failing round can be repeated.
    std::mt19937 random(11);
    const std::string alphabet = "ab@\r\n\n\n\0";
    TempDir dir;
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        for (int n = static_cast<int>(random() % 200); n > 0; --n)
            bytes += alphabet[random() % alphabet.size()];
        WriteFile(dir / "list.txt", bytes);
        std::vector<std::uint64_t> expectedPositions, positions;
        // No file here reaches 200 bytes, so a block of 1 << 16 holds it whole and serves as the
        // reference for the blocks of 1 to 9 bytes below.
        const auto expected = ReadAll(dir / "list.txt", 1 << 16, &expectedPositions);
        const auto lines = ReadAll(dir / "list.txt", 1 + random() % 9, &positions);
        ASSERT_EQ(lines, expected);
        ASSERT_EQ(positions, expectedPositions);
        // An empty file gives no positions; otherwise the last line must end exactly at the end of
        // the file, with no byte left uncounted.
        ASSERT_TRUE(positions.empty() || positions.back() == bytes.size());
        for (const auto& line : lines)
            ASSERT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(TextFileReader, LongLineReadWhole) {
    TempDir dir;
    // At 4096 bytes a block, this line is put together from more than 700 reads.
    const std::string line(3'000'000, 'x');
    WriteFile(dir / "list.txt", line + "@y\r\nz\n");
    const auto lines = ReadAll(dir / "list.txt", 4096);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line + "@y");
}

TEST(TextFileReader, LengthIsTheFileSize) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a\r\nb\r\n");
    TextFileReader reader;
    ASSERT_TRUE(reader.Open((dir / "list.txt").c_str()));
    EXPECT_EQ(reader.GetLength(), 6u);
}

struct OpenFailure {
    const char* name;
    std::string path;
    int error;
};

TEST(TextFileReader, RefusesWhatCannotBeOpened) {
    TempDir dir;
    WriteFile(dir / "x", "a\n");
    // A folder can be opened read-only without an error on Linux, so EISDIR has to come from a
    // further step inside Open.
    const std::vector<OpenFailure> cases = {
        {"empty path", "", ENOENT},
        {"missing file", dir / "missing.txt", ENOENT},
        {"a folder", dir.Path().string(), EISDIR},
        {"a name longer than NAME_MAX", dir / std::string(NAME_MAX + 1, 'a'), ENAMETOOLONG},
        {"a path longer than PATH_MAX", "/" + std::string(PATH_MAX, 'a'), ENAMETOOLONG},
    };
    for (const OpenFailure& c : cases) {
        TextFileReader reader;
        // Cleared first, so that a value left by an earlier case cannot pass for this one's
        // reason.
        errno = 0;
        EXPECT_FALSE(reader.Open(c.path.c_str())) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }
}

// 260 bytes was the limit of another system; here a deep folder is just a folder.
TEST(TextFileReader, OpensAListInADeepFolder) {
    TempDir dir;
    std::string deep = dir.Path().string();
    // Five levels, a to e, each add 101 bytes, 505 in all, while each name stays below the limit
    // for a single name. They are made one at a time because create_directory creates only the
    // last part of a path.
    for (char level = 'a'; level < 'f'; ++level) {
        deep += "/" + std::string(100, level);
        std::filesystem::create_directory(deep);
    }
    WriteFile(deep + "/list.txt", "a@b\n");
    TextFileReader reader;
    ASSERT_TRUE(reader.Open(CString(deep + "/list.txt"))) << std::strerror(errno);
    std::string_view line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "a@b");
}

// Adds bytes to an existing file through a descriptor of its own, as another program would.
// Without O_CREAT a wrong path fails instead of making a new file. A failed ASSERT leaves only
// this function, not the test that called it.
void Append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A list another program appends to while it is read: a file opened by its path is read
// up to the length it had then, so half a line written since is never taken for a whole
// one; standard input (a descriptor) is read to its end, as a pipe is.
TEST(TextFileReader, ReadsAFileUpToItsLengthAtTheOpen) {
    struct GrowCase {
        std::size_t block;
        std::size_t linesBefore; // read before the list grows
        bool descriptor;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> original = {"a@b", "c@d"};
    const std::vector<std::string> all = {"a@b", "c@d", "late1@bet", "late2@b"};
    // The same growth is read both ways: by path the list ends at its first 10 bytes whatever the
    // block size, by descriptor the late lines follow, and "late2@b" is returned without its line
    // end because the data ends there.
    const GrowCase cases[] = {
        {1 << 20, 0, false, original},
        {1 << 20, 1, false, original},
        {1, 0, false, original},
        {3, 1, false, original},
        {7, 2, false, original},
        {1 << 20, 1, true, all},
        {3, 1, true, all},
    };
    for (const GrowCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + ", grown after line " +
                     std::to_string(c.linesBefore) + (c.descriptor ? ", descriptor" : ""));
        TempDir dir;
        const std::string path = dir / "list.txt";
        WriteFile(path, "a@b\r\nc@d\r\n");
        TextFileReader reader(c.block);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (c.descriptor)
            reader.OpenDescriptor(fd);
        else
            ASSERT_TRUE(reader.Open(CString(path)));
        std::vector<std::string> lines;
        std::string_view line;
        // The count is tested first: the other way round, ReadLine would take one line more and
        // the loop would drop it.
        while (lines.size() < c.linesBefore && reader.ReadLine(line))
            lines.emplace_back(line);
        Append(path, "late1@bet\r\nlate2@b"); // the rest of the line is still to come
        while (reader.ReadLine(line))
            lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.Error(), 0);
        EXPECT_TRUE(reader.AtEndOfData());
        if (!c.descriptor) {
            EXPECT_EQ(reader.GetLength(), 10u);
        }
        ::close(fd);
    }
}

// A list cut shorter while it is read lacks lines it had at the open, and the last line
// read from it may be a fragment: the reading ends with an error instead, and stops.
TEST(TextFileReader, AListCutShorterWhileReadEndsWithAnError) {
    struct CutCase {
        std::size_t block;
        std::size_t linesBefore; // read before the cut
        off_t length;            // cut to
        std::vector<std::string> lines;
        int error;
    };
    // The list has 15 bytes. With blocks of 4, the first line needs two reads and so takes 8
    // bytes; cut to 8, the next read finds nothing although 7 bytes are still due, hence ENODATA.
    // Cut to 10, "c@d" still has its line end and is returned before the error.
    const CutCase cases[] = {
        {1 << 20, 0, 0, {}, ENODATA},
        {4, 1, 8, {"a@b"}, ENODATA}, // "c@d" lacks its line end: not returned
        {1, 1, 7, {"a@b"}, ENODATA}, // "c@" neither
        {1, 1, 10, {"a@b", "c@d"}, ENODATA},
        {1 << 20, 1, 0, {"a@b", "c@d", "e@f"}, 0}, // every byte was read before the cut
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + ", cut to " + std::to_string(c.length) +
                     " after line " + std::to_string(c.linesBefore));
        TempDir dir;
        const std::string path = dir / "list.txt";
        WriteFile(path, "a@b\r\nc@d\r\ne@f\r\n");
        TextFileReader reader(c.block);
        ASSERT_TRUE(reader.Open(CString(path)));
        std::vector<std::string> lines;
        std::string_view line;
        while (lines.size() < c.linesBefore && reader.ReadLine(line))
            lines.emplace_back(line);
        // Truncating by path shortens the very file the reader holds open; it is not replaced by
        // another one.
        ASSERT_EQ(::truncate(path.c_str(), c.length), 0);
        while (reader.ReadLine(line))
            lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(reader.Error(), c.error);
        EXPECT_FALSE(reader.ReadLine(line)); // and stays ended
    }
}

// A list of many blocks, as a thread reads it ahead (blocks of kReadAheadBlockSize or
// more) and as this thread reads it block by block: the same lines and positions, with
// lines across blocks, one longer than a block, CR LF, a NUL; and, cut shorter after the
// open, the same whole lines before the same error.
TEST(TextFileReader, ReadAheadGivesTheSameLinesAsReadingHere) {
    std::mt19937 random(24);
    std::string bytes;
    std::size_t count = 0;
    for (; bytes.size() < 5 * TextFileReader::kReadAheadBlockSize; ++count) {
        // About one line in 500 is one and a half blocks long, so it must cross at least one block
        // boundary; the others have 0 to 89 bytes.
        const std::size_t length =
            random() % 500 == 0 ? 3 * TextFileReader::kReadAheadBlockSize / 2 : random() % 90;
        std::string line(length, 'a');
        // An empty line has no place for the character, and a remainder by zero is undefined.
        if (length > 0)
            line[random() % length] = random() % 50 == 0 ? '\0' : '@';
        bytes += line + (random() % 2 ? "\r\n" : "\n");
    }
    struct Read {
        std::vector<std::string> lines;
        std::vector<std::uint64_t> positions;
        int error = 0;
        bool operator==(const Read&) const = default;
    };
    // Reads the list to its end and returns all that can be compared; a negative cut leaves the
    // file whole. The cut comes after Open and before the first ReadLine, so both ways of reading
    // can agree only if Open itself has not yet taken lines from the list.
    const auto read = [](const std::string& path, std::size_t block, off_t cut) {
        TextFileReader reader(block);
        EXPECT_TRUE(reader.Open(CString(path)));
        if (cut >= 0) {
            EXPECT_EQ(::truncate(path.c_str(), cut), 0);
        }
        Read got;
        std::string_view line;
        while (reader.ReadLine(line)) {
            got.lines.emplace_back(line);
            got.positions.push_back(reader.GetPosition());
        }
        got.error = reader.Error();
        EXPECT_FALSE(reader.ReadLine(line)); // and stays ended
        return got;
    };
    TempDir dir;
    const std::string path = dir / "list.txt";
    // The last cut removes a single byte, the final LF: the last line is then all there but for
    // its end, and must still be held back with ENODATA.
    const off_t cuts[] = {-1, 0, 1000, static_cast<off_t>(bytes.size() / 2),
                          static_cast<off_t>(bytes.size() - 1)};
    for (const off_t cut : cuts) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        WriteFile(path, bytes);
        const Read ahead = read(path, TextFileReader::kReadAheadBlockSize, cut);
        // Written anew because the reading above may have cut it.
        WriteFile(path, bytes);
        // One byte less is the largest block that is still read on this thread.
        const Read here = read(path, TextFileReader::kReadAheadBlockSize - 1, cut);
        EXPECT_EQ(ahead, here);
        EXPECT_EQ(ahead.error, cut < 0 ? 0 : ENODATA);
        if (cut < 0) {
            // Comparing the two readings would not notice a line that both had lost, so the number
            // is also checked against the lines written.
            EXPECT_EQ(ahead.lines.size(), count);
        }
    }
}

// A list cut shorter while a thread reads it ahead: the lines read are the list's first
// ones, whole, and fewer than all of them only with the error; a reader left halfway
// ends its thread.
TEST(TextFileReader, ReadAheadOfAListCutWhileReadGivesOnlyWholeLines) {
    std::vector<std::string> all;
    std::string bytes;
    for (int i = 0; bytes.size() < 8 * TextFileReader::kReadAheadBlockSize; ++i) {
        all.push_back("line" + std::to_string(i) + "@example.org");
        bytes += all.back() + "\r\n";
    }
    TempDir dir;
    const std::string path = dir / "list.txt";
    // The last value lies beyond the third of the file that the cut leaves, so lines already
    // returned are then cut away behind the reader.
    for (const std::size_t before : {std::size_t{1}, std::size_t{3000}, all.size() / 2}) {
        SCOPED_TRACE("cut after line " + std::to_string(before));
        WriteFile(path, bytes);
        TextFileReader reader(TextFileReader::kReadAheadBlockSize);
        ASSERT_TRUE(reader.Open(CString(path)));
        std::vector<std::string> lines;
        std::string_view line;
        while (lines.size() < before && reader.ReadLine(line))
            lines.emplace_back(line);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 3)), 0);
        while (reader.ReadLine(line))
            lines.emplace_back(line);
        // Must be fatal: std::equal below takes as many elements from all as there are lines, and
        // would run past its end if there were more.
        ASSERT_LE(lines.size(), all.size());
        EXPECT_TRUE(std::equal(lines.begin(), lines.end(), all.begin()));
        // How far the thread has read when the cut comes depends on timing, so both outcomes are
        // allowed, but a shorter result must come with the error.
        EXPECT_EQ(reader.Error(), lines.size() < all.size() ? ENODATA : 0);
    }
    WriteFile(path, bytes);
    // Left after one line of eight blocks or more. It is destroyed at the end of the test, before
    // the folder, and its destructor has to end the thread even though nobody takes the remaining
    // blocks.
    TextFileReader left(TextFileReader::kReadAheadBlockSize);
    ASSERT_TRUE(left.Open(CString(path)));
    std::string_view line;
    ASSERT_TRUE(left.ReadLine(line));
    EXPECT_EQ(line, all.front());
}

TEST(TextFileReader, ReadsAPipeToItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string bytes = "a@b\r\nc@d";
    // Eight bytes fit into the pipe's buffer, so the write returns though nobody reads yet. The
    // write end must be closed before the reading starts, as a pipe has no end of data while one
    // is open.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    TextFileReader reader;
    reader.OpenDescriptor(fds[0]);
    std::vector<std::string> lines;
    std::string_view line;
    // A pipe has no size, yet the loop goes on only while GetLength() is above the position: it
    // must be so at 0 and again at 5, or "c@d" would be missed.
    while (reader.GetPosition() < reader.GetLength() && reader.ReadLine(line))
        lines.emplace_back(line);
    ::close(fds[0]);
    EXPECT_EQ(lines, (std::vector<std::string>{"a@b", "c@d"}));
    EXPECT_TRUE(reader.AtEndOfData());
}

} // namespace

namespace {

// A stop ends a reader that waits for a FIFO's writer or for more of a quiet pipe, with
// no error; a line the writer had only begun is not returned as a line.
TEST(TextFileReader, AStopEndsAWaitForAFifoOrAQuietPipe) {
    TempDir dir;
    const std::string fifo = dir / "list.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool writer : {false, true}) {
        TextFileReader reader;
        std::stop_source stop;
        reader.SetStopToken(stop.get_token());
        ASSERT_TRUE(reader.Open(CString(fifo))) << "the open must not wait for a writer";
        int writeEnd = -1;
        if (writer) {
            // With O_NONBLOCK, opening a FIFO for writing fails if nobody has it open for reading,
            // so this has to follow the reader's Open.
            writeEnd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(writeEnd, 0);
            ASSERT_EQ(::write(writeEnd, "a@x\nb@y", 7), 7);
        }
        // The future is declared after the reader and the stop source, so however the test is
        // left, its destructor waits for the task while both still exist.
        auto lines = std::async(std::launch::async, [&] {
            std::vector<std::string> read;
            std::string_view line;
            while (reader.ReadLine(line))
                read.emplace_back(line);
            return read;
        });
        if (writer) { // the reader waits for the rest of the second line
            // A slow start of the thread also counts as a timeout, so this cannot fail by chance;
            // it fails only if the reader returned too early.
            ASSERT_EQ(lines.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        }
        stop.request_stop();
        // The wait ends as soon as the task does; 20 seconds only bound a reader that ignores the
        // stop.
        ASSERT_EQ(lines.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(lines.get(),
                  writer ? std::vector<std::string>{"a@x"} : std::vector<std::string>{});
        EXPECT_EQ(reader.Error(), 0);
        EXPECT_TRUE(reader.AtEndOfData());
        // Closed only now: with the write end open the FIFO has no end of data, so it was the stop
        // that ended the reading.
        if (writeEnd >= 0)
            ::close(writeEnd);
    }
}

} // namespace
