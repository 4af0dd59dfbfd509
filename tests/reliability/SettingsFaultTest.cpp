// The settings file under faults: whatever stands where Setting.ini should be, loading
// gives the defaults or what is readable, and saving never leaves a torn file.
#include "MainDialogTemplate.h"
#include "MemoryDialog.h"
#include "ModulePath.h"
#include "PersistSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

class SettingsFaults : public testing::Test {
protected:
    void SetUp() override {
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
    WriteFile(Path() + "/inside", "x");
    PersistSettings(dialog, false);
    ExpectDefaults();
    PersistSettings(dialog, true);
    EXPECT_TRUE(fs::is_directory(Path()));
    EXPECT_EQ(ReadFile(Path() + "/inside"), "x");
}

TEST_F(SettingsFaults, TenMegabyteFileKeepsEverythingAroundOurSection) {
    std::string big = "[Other]\r\n";
    for (int i = 0; big.size() < (10u << 20); ++i)
        big += "key" + std::to_string(i) + "=" + std::string(100, 'v') + "\r\n";
    WriteFile(Path(), big + "[Tarnwick]\r\nChkSaveSingleFile=1\r\n");
    PersistSettings(dialog, false);
    EXPECT_EQ(dialog.GetCheck(IDC_CHK_SAVE_SINGLE_FILE), 1);
    PersistSettings(dialog, true);
    const std::string saved = ReadFile(Path());
    EXPECT_EQ(saved.substr(0, big.size()), big);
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
        PersistSettings(dialog, false);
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
