// The settings file under faults: whatever stands where Setting.ini should be, loading
// gives the defaults or what is readable, and saving never leaves a torn file.
#include "platform/ModulePath.h"
#include "res/MainDialogTemplate.h"
#include "settings/PersistSettings.h"
#include "support/MemoryDialog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

// Each test puts something awkward at the path of Setting.ini, runs PersistSettings on an
// in-memory dialog and then checks the controls, the file and often the folder listing, where a
// stray file left by a save would show. PersistSettings loads the file into the dialog when given
// false and saves the dialog into the file when given true. SetUp points the module path, which is
// shared by the whole process, into the test's own folder, and TearDown resets it. ForeignLinks
// builds on this fixture for links and files of another user.
class SettingsFaults : public testing::Test {
protected:
    void SetUp() override {
        // No file of this name is made here; the path only has to lie in dir, since Setting.ini is
        // looked for beside it.
        SetModulePathForTesting(CString(dir / "Tarnwick"));
        dialog.AddControls(kMainDialogControls);
    }
    void TearDown() override { SetModulePathForTesting({}); }

    void ExpectDefaults() {
        EXPECT_EQ(dialog.GetCheck(IDC_RADIO_INCLUDE), 1);
        EXPECT_EQ(dialog.GetCheck(IDC_RADIO_EXCLUDE), 0);
        EXPECT_EQ(dialog.GetCheck(IDC_CHK_SAVE_SINGLE_FILE), 0);
        EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_FILTER).Str(), "");
    }

    std::string Path() const { return dir / "Setting.ini"; }

    TempDir dir;
    MemoryDialog dialog;
};

TEST_F(SettingsFaults, ReadOnlyFileIsReadAndLeftAlone) {
    const std::string old = "[Tarnwick]\r\nRadioInclude=0\r\nEditFilter=keep\r\n";
    WriteFile(Path(), old);
    // Mode 0440 takes away the owner's write bit. That bit alone stops neither a rename over the
    // file, which needs rights on the folder only, nor a write by root, so the checks after the
    // save cover those routes too.
    fs::permissions(Path(), fs::perms::owner_read | fs::perms::group_read);
    PersistSettings(dialog, false);
    EXPECT_EQ(dialog.GetCheck(IDC_RADIO_INCLUDE), 0);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_FILTER).Str(), "keep");
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "changed");
    PersistSettings(dialog, true);
    EXPECT_EQ(ReadFile(Path()), old);
    EXPECT_EQ(ListFolder(dir.Folder()), std::vector<std::string>{"Setting.ini"});
}

TEST_F(SettingsFaults, FolderInThePlaceOfTheFile) {
    fs::create_directory(Path());
    // With a file inside, a save that cleared or replaced the folder would be noticed.
    WriteFile(Path() + "/inside", "x");
    PersistSettings(dialog, false);
    ExpectDefaults();
    PersistSettings(dialog, true);
    EXPECT_TRUE(fs::is_directory(Path()));
    EXPECT_EQ(ReadFile(Path() + "/inside"), "x");
}

TEST_F(SettingsFaults, AFifoInThePlaceOfTheFileIsIgnoredAndNeverWritten) {
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    // Any value but the default will do: the empty filter expected after the load then proves that
    // the defaults were put into the dialog, not that it was left as it was.
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "changed");
    // Opening a FIFO to read can block until a writer comes, so the load runs on a second thread
    // with a time limit. The future's destructor waits for that thread, so a stuck load must be
    // released before the test can return.
    auto load = std::async(std::launch::async, [this] { PersistSettings(dialog, false); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Stuck waiting for a writer: give it one so the test can end, and fail.
        const int fd = ::open(Path().c_str(), O_WRONLY | O_NONBLOCK);
        // O_NONBLOCK makes the open fail at once when no reader is there, so the rescue cannot
        // hang as well. Closing the write end gives a waiting reader its end of file.
        if (fd >= 0)
            ::close(fd);
        load.wait();
        FAIL() << "loading waited on the FIFO";
    }
    ExpectDefaults();
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "saved?");
    auto save = std::async(std::launch::async, [this] { PersistSettings(dialog, true); });
    ASSERT_EQ(save.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    struct stat st {};
    // A save that renamed a new file over the path would have left a regular file here.
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(ListFolder(dir.Folder()), std::vector<std::string>{"Setting.ini"});
}

// Links owned by someone else: only root can set them up.
class ForeignLinks : public SettingsFaults {
protected:
    static constexpr uid_t kOther = 65534; // nobody
    // GTEST_SKIP returns from this function, so neither the base SetUp nor the test body runs.
    // TearDown still does, and then resets a module path that was not set.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give a link or a file to another user";
        SettingsFaults::SetUp();
    }
    // lchown changes a link itself where chown would change its target; for a plain file both do
    // the same. A failed ASSERT_EQ leaves only this helper, and the test goes on.
    void GiveAway(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), kOther, kOther), 0); }
};

TEST_F(ForeignLinks, ALinkOwnedByAnotherUserIsReadButLeftAlone) {
    const std::string real = dir / "real.ini";
    const std::string old = "[Tarnwick]\r\nEditFilter=theirs\r\n";
    WriteFile(real, old);
    fs::create_symlink(real, Path());
    // Only the link changes hands, real.ini still belongs to root. Root could write through it, so
    // it is the owner of the link that must hold the save back.
    GiveAway(Path());
    PersistSettings(dialog, false);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_FILTER).Str(), "theirs");
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "mine");
    PersistSettings(dialog, true);
    EXPECT_EQ(ReadFile(real), old);
    EXPECT_TRUE(fs::is_symlink(Path()));
    EXPECT_EQ(ListFolder(dir.Folder()), (std::vector<std::string>{"Setting.ini", "real.ini"}));
}

TEST_F(ForeignLinks, AnOwnLinkIntoAnotherUsersFileIsLeftAlone) {
    const std::string real = dir / "real.ini";
    const std::string old = "[Tarnwick]\r\nEditFilter=theirs\r\n";
    WriteFile(real, old);
    // The reverse of the test above: the link is the user's own and the file behind it is not.
    GiveAway(real);
    fs::create_symlink(real, Path());
    dialog.SetDlgItemText(IDC_EDIT_FILTER, "mine");
    PersistSettings(dialog, true);
    EXPECT_EQ(ReadFile(real), old);
    // A chain: an own link to a foreign link to an own file.
    const std::string mid = dir / "mid.ini";
    // create_symlink fails on a name that exists, so the old link goes first. real.ini returns to
    // root to leave the middle link as the only foreign step.
    fs::remove(Path());
    ASSERT_EQ(::chown(real.c_str(), 0, 0), 0);
    fs::create_symlink(real, mid);
    GiveAway(mid);
    fs::create_symlink(mid, Path());
    PersistSettings(dialog, true);
    EXPECT_EQ(ReadFile(real), old);
    // Every step the user's own: written through.
    ASSERT_EQ(::lchown(mid.c_str(), 0, 0), 0);
    // The dialog still holds "mine" from the start of the test, so the new owner of mid.ini is all
    // that differs from the save before.
    PersistSettings(dialog, true);
    EXPECT_NE(ReadFile(real).find("EditFilter=mine"), std::string::npos);
}

TEST_F(SettingsFaults, TenMegabyteFileKeepsEverythingAroundOurSection) {
    std::string big = "[Other]\r\n";
    // The loop stops at the first size of 10,485,760 bytes or more, after a complete line, so the
    // section header added next begins a line.
    for (int i = 0; big.size() < (10u << 20); ++i)
        big += "key" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
    WriteFile(Path(), big + "[Tarnwick]\r\nChkSaveSingleFile=1\r\n");
    PersistSettings(dialog, false);
    EXPECT_EQ(dialog.GetCheck(IDC_CHK_SAVE_SINGLE_FILE), 1);
    PersistSettings(dialog, true);
    const std::string saved = ReadFile(Path());
    EXPECT_EQ(saved.substr(0, big.size()), big);
    // The key already in the file keeps its place and the three missing ones follow it. Their
    // values are the defaults that the load gave the dialog.
    EXPECT_EQ(saved.substr(big.size()), "[Tarnwick]\r\nChkSaveSingleFile=1\r\nRadioInclude=1\r\n"
                                        "RadioExclude=0\r\nEditFilter=\r\n");
}

TEST_F(SettingsFaults, RandomBytesLoadWithoutHarmAndSaveWholeValues) {
    std::mt19937 random(9);
    for (int round = 0; round < 50; ++round) {
        std::string junk;
        for (int i = 0; i < 4096; ++i)
            junk += static_cast<char>(random() % 256);
        WriteFile(Path(), junk);
        // This load only has to return. What it makes of the bytes is not checked, and the
        // controls compared later are set below.
        PersistSettings(dialog, false);
        // All three values differ from the defaults, so a reload that found nothing would fail.
        // The line break would end the key's line if it were written as it is, so it has to
        // survive a round trip through some other form.
        dialog.SetDlgItemText(IDC_EDIT_FILTER, "alpha\r\nbeta");
        dialog.SetCheck(IDC_RADIO_INCLUDE, 0);
        dialog.SetCheck(IDC_RADIO_EXCLUDE, 1);
        PersistSettings(dialog, true);
        MemoryDialog reloaded;
        reloaded.AddControls(kMainDialogControls);
        PersistSettings(reloaded, false);
        // What was saved comes back, whatever else the file holds.
        EXPECT_EQ(reloaded.GetDlgItemText(IDC_EDIT_FILTER).Str(), "alpha\r\nbeta") << round;
        EXPECT_EQ(reloaded.GetCheck(IDC_RADIO_INCLUDE), 0) << round;
        EXPECT_EQ(reloaded.GetCheck(IDC_RADIO_EXCLUDE), 1) << round;
    }
}

// Settings values can only ever land in Setting.ini, whatever they hold.
TEST_F(SettingsFaults, HostileValuesStayInTheSettingsFile) {
    // Written as it stands, the text would put a section header and RadioInclude=0 on lines of
    // their own. The reload must still find the 1 set below.
    dialog.SetDlgItemText(
        IDC_EDIT_FILTER,
        CString("../../escape\r\n/etc/passwd\r\n[Other]\nRadioInclude=0\r\x01\x7f" +
                std::string(4096, '\\')));
    dialog.SetCheck(IDC_RADIO_INCLUDE, 1);
    PersistSettings(dialog, true);
    EXPECT_EQ(ListFolder(dir.Folder()), std::vector<std::string>{"Setting.ini"});
    MemoryDialog reloaded;
    reloaded.AddControls(kMainDialogControls);
    PersistSettings(reloaded, false);
    EXPECT_EQ(reloaded.GetCheck(IDC_RADIO_INCLUDE), 1);
}

} // namespace
