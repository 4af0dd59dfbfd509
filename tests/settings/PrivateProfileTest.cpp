// The profile functions the settings rely on: what a read gives back, what a write changes
// in the file (and what it leaves alone), and that a failed write leaves the old file.
#include "platform/PrivateProfile.h"
#include "platform/AtomicFile.h"
#include "support/ScopedCodePage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::string_view_literals;

namespace {

// A missing key comes back as "<default>", text that no test stores, so a key that is absent can
// be told from one that is present and empty. The buffer of 256 lets 255 bytes through; tests on
// longer values pass their own size.
CString Read(const std::string& path, const char* section, const char* key,
             const char* defaultValue = "<default>", int bufferSize = 256) {
    return GetPrivateProfileString(section, key, defaultValue, bufferSize, CString(path));
}

// The value is handed over raw. The quotes and escapes that later show up in the file are added by
// WritePrivateProfileString, so a test can compare both sides.
bool Write(const std::string& path, const char* section, const char* key, std::string_view value) {
    return WritePrivateProfileString(section, key, CString(value), CString(path));
}

// Each stage takes away one reason for the default. In the second file the key does exist, but
// under [Other], so a search that ignored sections would return "0" here.
TEST(ProfileRead, MissingFileSectionOrKeyGivesTheDefault) {
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    EXPECT_EQ(Read(path, "Tarnwick", "RadioInclude").Str(), "<default>");
    WriteFile(path, "[Other]\r\nRadioInclude=0\r\n");
    EXPECT_EQ(Read(path, "Tarnwick", "RadioInclude").Str(), "<default>");
    WriteFile(path, "[Tarnwick]\r\nRadioExclude=0\r\n");
    EXPECT_EQ(Read(path, "Tarnwick", "RadioInclude").Str(), "<default>");
    EXPECT_FALSE(FileExists(dir / "missing.ini"));
}

// Byte 0x10 starts an escape: followed by n, r or another 0x10 it reads as LF, CR or 0x10. Before
// x it stands for itself and both bytes stay. Where a key or a section occurs twice, the first one
// wins.
TEST(ProfileRead, ValuesAsTheFileHoldsThem) {
    const struct {
        // A view made with the sv suffix keeps its length, which the last row needs: through a
        // plain const char* its file would stop at "k=a" and the zero byte would never be written.
        std::string_view file;
        const char* value; // of key "k" in section "S"
    } cases[] = {
        {"[S]\r\nk=\r\n"sv, ""}, // present and empty: not the default
        {"[S]\nk=v\n"sv, "v"},
        {"[S]\r\nk=v\r\n"sv, "v"},
        {"[S]\r\nk=v"sv, "v"},
        {"[S]\r\nk=v\r"sv, "v"}, // a line end cut short
        {"[S]\r\nk=v\rw\r\n"sv, "v\rw"},
        {"[s]\r\nK=v\r\n"sv, "v"},                      // names match without regard to case
        {"  [ S ]  \r\n\t k \t=  v w \t\r\n"sv, "v w"}, // blanks around names and values
        {"[S]\r\nk=\"  v  \"\r\n"sv, "  v  "},          // one pair of quotes dropped
        {"[S]\r\nk='v'\r\n"sv, "v"},
        {"[S]\r\nk=\"v'\r\n"sv, "\"v'"},
        {"[S]\r\nk=\"\r\n"sv, "\""},
        {"[S]\r\nk=a=b\r\n"sv, "a=b"},
        {"[S]\r\nk=alpha#newline#beta\r\n"sv, "alpha#newline#beta"},
        {"[S]\r\nk=a\\nb\x10x\r\n"sv, "a\\nb\x10x"}, // only our own escapes are decoded
        {"[S]\r\nk=a\x10nb\x10r\x10\x10\r\n"sv, "a\nb\r\x10"},
        {"[S]\r\nk=first\r\nk=second\r\n"sv, "first"},
        {"[S]\r\nk=first\r\n[S]\r\nk=second\r\n"sv, "first"},
        {"[T]\r\nk=t\r\n[S]\r\n; k=comment\r\n# k=comment\r\nk=s\r\n"sv, "s"},
        {"[S]\r\nk=a\0b\r\n"sv, "a"}, // a value ends at its first zero byte
    };
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    for (const auto& c : cases) {
        // One path is rewritten for each row, so a read that gave back an earlier state of the
        // file would fail on the next row.
        WriteFile(path, c.file);
        EXPECT_EQ(Read(path, "S", "k").Str(), c.value) << c.file;
    }
}

// The buffer size counts a closing zero byte, so size 4 holds "abc" whole, 3 gives "ab", and both
// 1 and 0 give an empty string.
TEST(ProfileRead, CutToTheBufferLessOneByteNeverInsideACharacter) {
    // Size 256 leaves room for 255 bytes. After 254 letters a two-byte character would end at byte
    // 256, so code page 936 drops both halves. After 253 letters it ends exactly at 255 and stays,
    // and only the z behind it is cut.
    const std::string a254(254, 'a');
    const std::string a253(253, 'a');
    const struct {
        int codePage;
        std::string stored;
        int bufferSize;
        std::string expected;
    } cases[] = {
        {0, std::string(300, 'x'), 256, std::string(255, 'x')},
        {0, "abc", 4, "abc"},
        {0, "abc", 3, "ab"},
        {0, "abc", 1, ""},
        {0, "abc", 0, ""},
        {0, a254 + "\xC4\xE3", 256, a254 + "\xC4"}, // single-byte: bytes only
        {936, a254 + "\xC4\xE3", 256, a254},        // the lead byte alone does not come back
        {936, a253 + "\xC4\xE3z", 256, a253 + "\xC4\xE3"},
        {932, a254 + "\x83\x41", 256, a254},
    };
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    for (const auto& c : cases) {
        // Set before the read, because the place of the cut depends on it: the same stored bytes
        // give 255 bytes under 0 and 254 under 936.
        ScopedCodePage codePage(c.codePage);
        WriteFile(path, "[S]\r\nk=" + c.stored + "\r\n");
        EXPECT_EQ(Read(path, "S", "k", "", c.bufferSize).Str(), c.expected)
            << c.codePage << " " << c.bufferSize;
    }
}

// The file is never made, so the text cut here can only be the default: size 4 leaves three of its
// six bytes.
TEST(ProfileRead, DefaultIsCutLikeAValue) {
    TempDir dir;
    EXPECT_EQ(Read(dir / "none.ini", "S", "k", "abcdef", 4).Str(), "abc");
}

// Folding byte by byte would turn the trail byte 0x61 ('a') into 0x41 ('A') and make the two keys
// equal.
TEST(ProfileRead, DoubleByteTrailByteIsNotFoldedAsALetter) {
    // 0x83 0x61 and 0x83 0x41 are two different Shift-JIS characters.
    ScopedCodePage codePage(932);
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    WriteFile(path, "[S]\r\nk\x83\x61=lower\r\n");
    EXPECT_EQ(Read(path, "S", "k\x83\x41").Str(), "<default>");
    // The leading K is a character of its own and still matches k; only the byte behind the lead
    // byte 0x83 has to match exactly.
    EXPECT_EQ(Read(path, "S", "K\x83\x61").Str(), "lower");
}

// Added lines take the line end the file already uses, or CRLF when it has none. A new key goes
// behind the section's last key, ahead of the blank line and comment that belong to the next
// section; a section without keys gets it right under its header. Replacing a value keeps the line
// up to and including '=', as in "  K =v", and drops the blanks around the old value.
TEST(ProfileWrite, ChangesOnlyWhatItMustAndKeepsTheFilesLineEnds) {
    const struct {
        const char* before; // nullptr: no file
        const char* section;
        const char* value;
        // The whole file is compared, byte for byte, so a change to any other line shows up too.
        const char* after;
    } cases[] = {
        {nullptr, "S", "v", "[S]\r\nk=v\r\n"},
        {"", "S", "v", "[S]\r\nk=v\r\n"},
        {"[A]\nx=1\n", "S", "v", "[A]\nx=1\n[S]\nk=v\n"},
        {"[A]\nx=1", "S", "v", "[A]\nx=1\n[S]\nk=v\n"},
        {"[A]\r\nx=1", "S", "v", "[A]\r\nx=1\r\n[S]\r\nk=v\r\n"},
        {"; top\n[S]\na=1\n\n; about B\n[B]\nk=2\n", "S", "v",
         "; top\n[S]\na=1\nk=v\n\n; about B\n[B]\nk=2\n"},
        {"[S]\n; only a comment\n", "S", "v", "[S]\nk=v\n; only a comment\n"},
        {"[s]\r\n  K = old  \r\nz=9\r\n", "S", "v", "[s]\r\n  K =v\r\nz=9\r\n"},
        {"[S]\r\nk=old\r\n", "S", "", "[S]\r\nk=\r\n"},
        {"[S]", "S", "v", "[S]\r\nk=v\r\n"},
        {"[A]\r\nx=1\n[S]\r\nk=old\n", "S", "v", "[A]\r\nx=1\n[S]\r\nk=v\n"},
        {"[S]\r\nk=old", "S", "v", "[S]\r\nk=v"},
        {"[S]\r\nk=old\r", "S", "v", "[S]\r\nk=v\r"},
        // Found by fuzzing (ini-corpus/cut-line-end-before-new-section): the LF that ends
        // the last line joins its CR instead of leaving the CR in the line's value.
        {"[A]\nx=1\r", "S", "v", "[A]\nx=1\r\n[S]\nk=v\n"},
        {"[S]\nx=1\r", "S", "v", "[S]\nx=1\r\nk=v\n"},
        {"[S]\r\nk=old\r", "S", "v", "[S]\r\nk=v\r"},
        // Found by fuzzing (ini-corpus/cut-line-end-before-new-section): the LF that ends
        // the last line joins its CR instead of leaving the CR in the line's value.
        {"[A]\nx=1\r", "S", "v", "[A]\nx=1\r\n[S]\nk=v\n"},
        {"[S]\nx=1\r", "S", "v", "[S]\nx=1\r\nk=v\n"},
        {"[S]\r\nk=v\r\n", "S", "v", "[S]\r\nk=v\r\n"},
        {nullptr, "S", " padded ", "[S]\r\nk=\" padded \"\r\n"},
        {nullptr, "S", "\"quoted\"", "[S]\r\nk=\"\"quoted\"\"\r\n"},
        {nullptr, "S", "x\nRadioInclude=0", "[S]\r\nk=x\x10nRadioInclude=0\r\n"},
        {nullptr, "S", "x\r[S]\r\n", "[S]\r\nk=x\x10r[S]\x10r\x10n\r\n"},
        {nullptr, "S", "alpha#newline#beta", "[S]\r\nk=alpha#newline#beta\r\n"},
    };
    for (const auto& c : cases) {
        // A folder for each row, because the nullptr rows need a path where no file exists yet.
        TempDir dir;
        const std::string path = dir / "Setting.ini";
        if (c.before)
            WriteFile(path, c.before);
        EXPECT_TRUE(Write(path, c.section, "k", c.value)) << c.value;
        EXPECT_EQ(ReadFile(path), c.after) << (c.before ? c.before : "(no file)");
        // The new content passes through a temporary file in the course of a write; the listing
        // shows that it does not stay behind.
        EXPECT_EQ(ListFolder(dir.Folder()), std::vector<std::string>{"Setting.ini"});
    }
}

// Reading trims outer blanks, drops one pair of quotes and decodes escapes, so writing has to add
// whatever reading takes away. The values here are ones that would change, or break the file's
// lines, if stored as they are.
TEST(ProfileWrite, LoadGivesBackWhatWasSaved) {
    const std::string values[] = {
        "",          " lead",        "trail\t", "\"q\"",
        "'q'",       "\"",           "a\rb",    "a\nb",
        "\r\n",      "\n\n[S]\nk=x", "\x10",    "\x10n",
        "#newline#", "a=b;c#d",      "[x]",     "\xC4\xE3\xBA\xC3",
        "  \"  ",
    };
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    for (const std::string& value : values) {
        ASSERT_TRUE(Write(path, "S", "k", value));
        // A second key behind the first: if a value ran over its line, this key or its value would
        // suffer.
        ASSERT_TRUE(Write(path, "S", "after", "kept"));
        EXPECT_EQ(Read(path, "S", "k", "<default>", 4096).Str(), value);
        EXPECT_EQ(Read(path, "S", "after").Str(), "kept");
        const std::string file = ReadFile(path);
        // Three lines are expected: the header, k and after. Stored raw, the value "\n\n[S]\nk=x"
        // would bring three more line feeds and make it six.
        EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
    }
}

// Each of these names would be read back as something else. Outer blanks are trimmed, "a=b" would
// split at its first '=', "[k" looks like a section, ';' and '#' start comments, and a line break
// ends the line.
TEST(ProfileWrite, NamesTheFileCannotHoldAreRefused) {
    const struct {
        const char* section;
        const char* key;
    } cases[] = {
        {"", "k"},   {" S", "k"}, {"S ", "k"}, {"S\n", "k"}, {"S", ""},    {"S", "a=b"},
        {"S", "[k"}, {"S", ";k"}, {"S", "#k"}, {"S", "k\r"}, {"S", "\tk"},
    };
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    for (const auto& c : cases) {
        EXPECT_FALSE(Write(path, c.section, c.key, "v")) << c.section << "/" << c.key;
        // A refusal must come before anything is written: not even an empty file may appear. This
        // also lets all rows share one path.
        EXPECT_FALSE(FileExists(path));
    }
}

// The first ']' of "[Tarnwick[1]]" must not end the name, or the section just written would not be
// found again. Text behind the closing bracket, like the comment in the first header, is no part
// of the name.
TEST(ProfileWrite, ASectionNameMayHoldABracket) {
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    WriteFile(path, "[Tarnwick] ; the first copy\r\nk=1\r\n");
    ASSERT_TRUE(Write(path, "Tarnwick[1]", "k", "2"));
    EXPECT_EQ(ReadFile(path), "[Tarnwick] ; the first copy\r\nk=1\r\n[Tarnwick[1]]\r\nk=2\r\n");
    EXPECT_EQ(Read(path, "Tarnwick[1]", "k").Str(), "2");
    EXPECT_EQ(Read(path, "Tarnwick", "k").Str(), "1");
}

TEST(ProfileWrite, ASectionNameEndingInHalfACharacterIsRefused) {
    // Found by fuzzing (tests/data/settings/ini-corpus/lead-byte-before-bracket): in
    // Shift-JIS 0x94 takes the next byte into its character, so "[A\x94]" never closes.
    ScopedCodePage codePage(932);
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    EXPECT_FALSE(Write(path, "A\x94", "k", "v"));
    EXPECT_FALSE(FileExists(path));
    // The same bytes as one whole character, ']' being its trail byte, are a fine name.
    ASSERT_TRUE(Write(path, "A\x94]", "k", "v"));
    // Of the two ']' bytes the first is the second half of the character and the second closes the
    // header.
    EXPECT_EQ(ReadFile(path), "[A\x94]]\r\nk=v\r\n");
    EXPECT_EQ(Read(path, "A\x94]", "k").Str(), "v");
}

// The write puts a new file in place by renaming, and that file would carry its own mode unless
// the old one's were passed on.
TEST(ProfileWrite, KeepsTheFilesPermissions) {
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    WriteFile(path, "[S]\r\nk=old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(Write(path, "S", "k", "new"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 strips the file type from st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ProfileWrite, NewFileGetsTheUsualModeLessTheUmask) {
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    // The umask belongs to the whole process. It is put back before the first ASSERT, which would
    // leave the test at once on failure. The expected mode is 0666 without the bits of 027, which
    // is 0640.
    const mode_t previous = ::umask(027);
    const bool written = Write(path, "S", "k", "v");
    ::umask(previous);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Renaming onto the link's own path would put a plain file in its place and leave real.ini with
// the old value.
TEST(ProfileWrite, WritesThroughASymbolicLink) {
    TempDir dir;
    const std::string real = dir / "real.ini";
    const std::string link = dir / "Setting.ini";
    WriteFile(real, "[S]\r\nk=old\r\n");
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(Write(link, "S", "k", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "[S]\r\nk=new\r\n");
}

// Fails the way rename does, with -1 and the reason in errno.
int FailingRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

// Bound to a scope, so the failing function is taken out again however the scope is left and does
// not reach later tests in the process.
class RenameFails {
public:
    RenameFails() { SetRenameForTesting(&FailingRename); }
    ~RenameFails() { SetRenameForTesting(nullptr); }
};

TEST(ProfileWrite, FailedRenameLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    WriteFile(path, "[S]\r\nk=old\r\n");
    {
        RenameFails fails;
        EXPECT_FALSE(Write(path, "S", "k", "new"));
    }
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=old\r\n");
    EXPECT_EQ(ListFolder(dir.Folder()), std::vector<std::string>{"Setting.ini"});
}

TEST(ProfileWrite, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "Setting.ini";
    const std::string old = "[S]\r\nk=old\r\n";
    WriteFile(path, old);
    // A file size limit makes the temporary file's write fail as a full disk would.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so the old one can be restored without privileges. The old
    // file has 12 bytes and fits; the new one would need 209.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = Write(path, "S", "k", std::string(200, 'v'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    // Checked only after the limit is lifted, since it would also hold for a file that the test's
    // own output goes to.
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(ListFolder(dir.Folder()), std::vector<std::string>{"Setting.ini"});
}

TEST(ProfileWrite, UnwritableOrUnreadablePlacesFailWithoutHarm) {
    TempDir dir;
    // Not even root may make files in /proc.
    EXPECT_FALSE(Write("/proc/Setting.ini", "S", "k", "v"));
    EXPECT_FALSE(Write(dir / "missing/Setting.ini", "S", "k", "v"));
    // Something that is there but cannot be read as a file is never replaced.
    std::filesystem::create_directory(dir / "Setting.ini");
    // The file inside shows that the folder survives with its content, and is not merely still
    // there by name.
    WriteFile(dir / "Setting.ini/inside", "x");
    EXPECT_FALSE(Write(dir / "Setting.ini", "S", "k", "v"));
    EXPECT_EQ(ReadFile(dir / "Setting.ini/inside"), "x");
    EXPECT_EQ(Read(dir / "Setting.ini", "S", "k").Str(), "<default>");
}

} // namespace
