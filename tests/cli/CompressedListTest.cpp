// tarnwick-split on lists compressed with gzip, bzip2, xz and zstd, made by the compressors
// themselves: the content is the list, whatever the name; damage ends the split with the
// records before it whole.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick::test;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

// The program's path travels in the variable P, so commands write "$P" and need not quote the path
// themselves. LC_ALL=C keeps messages untranslated, since the tests search standard error for
// English text. Other paths are pasted between single quotes and so must not contain one.
ProcessResult Shell(const std::string& command) {
    return RunProcess("/bin/sh", {"-c", command, "sh"}, {"P=" + kProgram, "LC_ALL=C"});
}

struct Format {
    // Also the word the damage message must give after "is damaged (", so it is not a free label.
    const char* name;
    const char* compress; // reads standard input, writes standard output
};

const Format kFormats[] = {
    {"gzip", "gzip -c"},
    {"bzip2", "bzip2 -1 -c"}, // blocks of 100 kB: a cut one leaves whole ones before it
    {"xz", "xz -c"},
    {"zstd", "zstd -q -c"},
};

// Over two read blocks of lines in both line ends, a NUL, lines without a domain, a line
// longer than a block of the reader.
std::string FixtureList() {
    std::string list;
    for (int i = 0; i < 20000; ++i) {
        list += "user" + std::to_string(i) + "@host" + std::to_string(i % 97) + ".example" +
                (i % 3 == 0 ? ".co.uk" : ".org");
        list += i % 5 == 0 ? "\r\n" : "\n";
        if (i % 1000 == 0)
            list += "no domain here\n";
        // The length 21 is given because a string built from the bare literal would end at the
        // NUL: 15 characters before it, the NUL, "rest" and the line feed.
        if (i == 5000)
            list += std::string("nul@nul.example\0rest\n", 21);
        if (i == 15000)
            list += std::string(1500000, 'x') + " long@long.example\n";
    }
    return list;
}

// Each test measures against the same program's split of the uncompressed list, made afresh in
// SetUp. The tests therefore show that compression changes nothing, not that the plain split
// itself is right.
class CompressedList : public ::testing::Test {
protected:
    void SetUp() override {
        m_list = FixtureList();
        WriteFile(m_dir / "list.txt", m_list);
        // The / binds tighter than +, so each m_dir / name is a finished path before it is joined
        // into the command.
        const ProcessResult plain =
            Shell("\"$P\" -q -o '" + m_dir / "plain" + "' '" + m_dir / "list.txt" + "'");
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        m_done = plain.out;
        m_plain = ReadFolder(m_dir / "plain");
    }
    std::string Compressed(const Format& format, const std::string& name) {
        const std::string path = m_dir / name;
        const ProcessResult r = Shell(std::string(format.compress) + " < '" + m_dir / "list.txt" +
                                      "' > '" + path + "'");
        // EXPECT, because ASSERT returns without a value and cannot stand in a function that
        // returns a string. The path is returned even when the compressor failed.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }
    TempDir m_dir;
    std::string m_list;
    std::string m_done;
    Files m_plain;
};

TEST_F(CompressedList, EachFormatSplitsAsThePlainList) {
    for (const Format& format : kFormats) {
        // A name that says nothing of the format: the first bytes tell.
        const std::string path = Compressed(format, std::string("list-") + format.name + ".txt");
        struct Run {
            // Must equal the suffix in the command's -o, because the check reads the folder out +
            // "-" + how: for gzip and "pipe" that is out-gzip-pipe.
            std::string how;
            std::string command;
        };
        const std::string out = m_dir / (std::string("out-") + format.name);
        // The same bytes arrive by path, by redirection, where standard input is still a regular
        // file, and through a pipe, which cannot be rewound.
        const Run runs[] = {
            {"file", "\"$P\" -q -o '" + out + "-file' '" + path + "'"},
            {"fast", "\"$P\" -q --fast -o '" + out + "-fast' '" + path + "'"},
            {"stdin", "\"$P\" -q --fast -o '" + out + "-stdin' - < '" + path + "'"},
            {"pipe", "cat '" + path + "' | \"$P\" -q --fast -o '" + out + "-pipe' -"},
        };
        for (const Run& run : runs) {
            // A pipeline's status is that of its last command, so the pipe run reports the
            // program's exit code and not cat's.
            const ProcessResult r = Shell(run.command);
            EXPECT_EQ(r.exitCode, 0) << format.name << " " << run.how << ": " << r.err;
            EXPECT_EQ(r.out, m_done) << format.name << " " << run.how;
            EXPECT_EQ(ReadFolder(out + "-" + run.how), m_plain) << format.name << " " << run.how;
        }
    }
}

TEST_F(CompressedList, StreamsOneAfterAnotherAreOneContent) {
    // Cuts just after a line end, so no record spans the two streams. The middle falls inside the
    // long run of x's, so the first part ends with that long line. The list ends in a line feed,
    // so the search finds one.
    const std::size_t half = m_list.find('\n', m_list.size() / 2) + 1;
    WriteFile(m_dir / "first.txt", m_list.substr(0, half));
    WriteFile(m_dir / "second.txt", m_list.substr(half));
    for (const Format& format : kFormats) {
        const std::string path = m_dir / (std::string("two.") + format.name);
        // The braces give both compressors one redirected output, so the file holds two complete
        // streams end to end.
        const ProcessResult made =
            Shell(std::string("{ ") + format.compress + " < '" + m_dir / "first.txt" + "'; " +
                  format.compress + " < '" + m_dir / "second.txt" + "'; } > '" + path + "'");
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string out = m_dir / (std::string("two-") + format.name);
        const ProcessResult r = Shell("\"$P\" -q --fast -o '" + out + "' '" + path + "'");
        EXPECT_EQ(r.exitCode, 0) << format.name << ": " << r.err;
        EXPECT_EQ(ReadFolder(out), m_plain) << format.name;
    }
}

// Every output file holds whole records, each one the plain split wrote first there.
void ExpectWholePrefixes(const Files& written, const Files& plain, const std::string& what) {
    std::size_t bytes = 0;
    for (const auto& [name, content] : written) {
        const auto same = plain.find(name);
        // ASSERT leaves only this function, before the missing entry would be dereferenced; the
        // calling test goes on.
        ASSERT_NE(same, plain.end()) << what << ": " << name;
        // substr stops at the end of the plain file, so content longer than it compares unequal
        // instead of throwing.
        EXPECT_EQ(same->second.substr(0, content.size()), content) << what << ": " << name;
        EXPECT_TRUE(content.empty() || content.ends_with("\r\n")) << what << ": " << name;
        bytes += content.size();
    }
    // Without this, a run that wrote nothing would pass, as the loop would have nothing to check.
    EXPECT_GT(bytes, 0u) << what;
}

TEST_F(CompressedList, ATruncatedStreamEndsWithTheRecordsBeforeItWhole) {
    for (const Format& format : kFormats) {
        const std::string path = Compressed(format, std::string("whole.") + format.name);
        const std::string data = ReadFile(path);
        const std::string cut = m_dir / (std::string("cut.") + format.name);
        // Multiplied before dividing, so 1000 bytes are cut to 600. What is left must still decode
        // to at least one record, because ExpectWholePrefixes demands some output.
        WriteFile(cut, data.substr(0, data.size() * 3 / 5));
        for (const char* mode : {"", "--fast "}) {
            // For the empty mode *mode is the terminating NUL, so the folders are cut-gzip and
            // cut-gzip-fast, and neither run sees the other's files.
            const std::string out =
                m_dir / (std::string("cut-") + format.name + (*mode ? "-fast" : ""));
            const ProcessResult r =
                Shell("\"$P\" -q " + std::string(mode) + "-o '" + out + "' '" + cut + "'");
            const std::string what = std::string(format.name) + " " + mode;
            EXPECT_EQ(r.exitCode, 1) << what;
            EXPECT_EQ(r.out, "") << what; // no "done" line for a failed run
            // The path and the format's name are fixed here; the rest of the reason and the line
            // number are left open.
            EXPECT_NE(r.err.find("\"" + cut + "\" is damaged (" + format.name + ": "),
                      std::string::npos)
                << what << ": " << r.err;
            EXPECT_NE(r.err.find("the split stops at line "), std::string::npos) << r.err;
            ExpectWholePrefixes(ReadFolder(out), m_plain, what);
        }
    }
}

TEST_F(CompressedList, BytesAfterTheDataAreDamageAfterEveryRecord) {
    for (const Format& format : kFormats) {
        const std::string path = Compressed(format, std::string("tail.") + format.name);
        // The file is read completely before WriteFile replaces it. The added text starts with no
        // format's signature, so it cannot pass for a further stream.
        WriteFile(path, ReadFile(path) + "not compressed\n");
        const std::string out = m_dir / (std::string("tail-") + format.name);
        const ProcessResult r = Shell("\"$P\" -q --fast -o '" + out + "' '" + path + "'");
        EXPECT_EQ(r.exitCode, 1) << format.name;
        EXPECT_NE(r.err.find("is damaged (" + std::string(format.name)), std::string::npos)
            << r.err;
        // Nothing decoded was held back: every record of the content was written.
        EXPECT_EQ(ReadFolder(out), m_plain) << format.name;
    }
}

TEST(CompressedListSmall, TextThatBeginsLikeASignatureIsPlain) {
    TempDir dir;
    // "BZh" and a block size, and the first bytes of gzip's and zstd's signatures.
    const std::string lists[] = {"BZh9@example.org\n", std::string("\x1f@gz.example\n"),
                                 "BZh@x.example\n", std::string("\x28\xb5@z.example\n")};
    int n = 0;
    for (const std::string& list : lists) {
        const std::string name = "l" + std::to_string(n++);
        WriteFile(dir / name, list);
        const std::string out = dir / (name + "-out");
        const ProcessResult r = Shell("\"$P\" -q -o '" + out + "' - < '" + dir / name + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string domain =
            list.substr(list.find('@') + 1, list.size() - list.find('@') - 2);
        // Comparing the whole folder also rules out extra files. The line feed is expected back as
        // "\r\n".
        EXPECT_EQ(ReadFolder(out),
                  (Files{{domain + ".txt", list.substr(0, list.size() - 1) + "\r\n"}}));
    }
}

TEST(CompressedListSmall, ACompressedListInItsOwnOutputFolderIsNeverWritten) {
    TempDir dir;
    WriteFile(dir / "plain", "a@example.org\nb@other.org\n");
    // The list is the file example.org.txt would be.
    const ProcessResult made = Shell("mkdir '" + dir / "out" + "' && gzip -c < '" + dir / "plain" +
                                     "' > '" + dir / "out/example.org.txt" + "'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Kept to prove that the list's bytes are unchanged after the run.
    const std::string before = ReadFile(dir / "out/example.org.txt");
    const ProcessResult r =
        Shell("\"$P\" -q -o '" + dir / "out" + "' '" + dir / "out/example.org.txt" + "'");
    // A refused output file gives 3, not the 1 of a damaged list, and the split carries on:
    // other.org.txt is still written.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("is the list being split"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "out/example.org.txt"), before);
    EXPECT_EQ(ReadFile(dir / "out/other.org.txt"), "b@other.org\r\n");
}

} // namespace
