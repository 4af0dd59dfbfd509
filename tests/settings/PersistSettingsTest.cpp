// Loading and saving the main dialog's remembered values, on the in-memory dialog built
// from the real dialog template, with the settings file in a temporary folder.
#include "settings/PersistSettings.h"
#include "platform/AtomicFile.h"
#include "platform/ModulePath.h"
#include "res/MainDialogTemplate.h"
#include "support/MemoryDialog.h"
#include "support/ScopedCodePage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The controls come from the template but nothing is checked yet: saved without a load first, this
// dialog gives RadioInclude=0. A test that wants the default of 1 has to load before it saves.
std::unique_ptr<MemoryDialog> MainDialog() {
    auto dialog = std::make_unique<MemoryDialog>();
    dialog->AddControls(kMainDialogControls);
    return dialog;
}

// The settings path and the section name both follow from the module path, which is global to the
// process. Each test points it into its own temporary folder and puts it back afterwards, so no
// test reads or writes another's file.
class PersistSettingsTest : public ::testing::Test {
protected:
    // Only the path matters; no file of that name is created, which is why a folder listing can
    // expect Setting.ini alone.
    void SetUp() override { SetModulePathForTesting(CString(m_dir / "Tarnwick")); }
    void TearDown() override { SetModulePathForTesting({}); }

    std::string SettingsPath() const { return m_dir / "Setting.ini"; }
    std::string Settings() const { return ReadFile(SettingsPath()); }
    void WriteSettings(std::string_view bytes) const { WriteFile(SettingsPath(), bytes); }

    // A fresh dialog loaded from the file, as the next start would see it.
    std::unique_ptr<MemoryDialog> Reloaded() const {
        auto dialog = MainDialog();
        // The second argument picks the direction: false reads the file into the dialog, true
        // writes the dialog to the file.
        PersistSettings(*dialog, false);
        return dialog;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts without a
    // settings file. Loops inside one test do share the file from pass to pass.
    TempDir m_dir;
};

TEST_F(PersistSettingsTest, TheFileLiesInTheDataFolder) {
    EXPECT_EQ(SettingsFilePath().Str(), m_dir.Folder() + "Setting.ini");
}

TEST_F(PersistSettingsTest, WithoutAFileTheDefaultsLoadAndNoFileIsMade) {
    auto dialog = MainDialog();
    // Each control is set to the opposite of its default, so a load that skipped a missing key
    // instead of applying the default would fail below.
    dialog->SetCheck(IDC_RADIO_INCLUDE, BST_UNCHECKED);
    dialog->SetCheck(IDC_RADIO_EXCLUDE, BST_CHECKED);
    dialog->SetCheck(IDC_CHK_SAVE_SINGLE_FILE, BST_CHECKED);
    dialog->SetDlgItemText(IDC_EDIT_FILTER, "old");

    PersistSettings(*dialog, false);

    EXPECT_EQ(dialog->GetCheck(IDC_RADIO_INCLUDE), BST_CHECKED);
    EXPECT_EQ(dialog->GetCheck(IDC_RADIO_EXCLUDE), BST_UNCHECKED);
    EXPECT_EQ(dialog->GetCheck(IDC_CHK_SAVE_SINGLE_FILE), BST_UNCHECKED);
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER).Str(), "");
    EXPECT_FALSE(FileExists(SettingsPath()));
}

TEST_F(PersistSettingsTest, FirstSaveOfTheDefaultsWritesFiveLinesInKeyOrder) {
    auto dialog = MainDialog();
    PersistSettings(*dialog, false);
    // The load just before is what puts RadioInclude at 1. An empty filter still gets its key, so
    // the first save always leaves the section line and all four keys.
    PersistSettings(*dialog, true);
    EXPECT_EQ(Settings(), "[Tarnwick]\r\n"
                          "RadioInclude=1\r\n"
                          "RadioExclude=0\r\n"
                          "ChkSaveSingleFile=0\r\n"
                          "EditFilter=\r\n");
}

TEST_F(PersistSettingsTest, SectionIsNamedAfterTheExecutable) {
    SetModulePathForTesting(CString(m_dir / "Tarnwick.exe"));
    auto dialog = MainDialog();
    dialog->SetCheck(IDC_CHK_SAVE_SINGLE_FILE, BST_CHECKED);
    PersistSettings(*dialog, true);
    // 12 is the length of the section line: ten characters from bracket to bracket, then CR and
    // LF. The .exe ending is not part of the name.
    EXPECT_EQ(Settings().substr(0, 12), "[Tarnwick]\r\n");

    // Renamed: a new section with the defaults; the old one stays in the file.
    SetModulePathForTesting(CString(m_dir / "Sorter.bin"));
    // The file exists and holds ChkSaveSingleFile=1, but under the old name; a missing section
    // must give defaults just as a missing file does.
    auto renamed = Reloaded();
    EXPECT_EQ(renamed->GetCheck(IDC_CHK_SAVE_SINGLE_FILE), BST_UNCHECKED);
    EXPECT_EQ(renamed->GetCheck(IDC_RADIO_INCLUDE), BST_CHECKED);
    PersistSettings(*renamed, true);
    const std::string file = Settings();
    EXPECT_NE(file.find("[Tarnwick]\r\nRadioInclude=0\r\nRadioExclude=0\r\nChkSaveSingleFile=1\r\n"
                        "EditFilter=\r\n[Sorter]\r\nRadioInclude=1\r\n"),
              std::string::npos)
        << file;
}

// A CR LF pair is stored as the marker, a lone CR or LF as the byte 0x10 followed by r or n, and a
// value with outer blanks in quotes, because loading trims unquoted blanks. In "a\r\r\nb" the
// first CR has no LF behind it, so it is stored as 0x10 and r, and only the following pair becomes
// a marker.
TEST_F(PersistSettingsTest, FilterTextIsStoredOnOneLineAndComesBack) {
    const struct {
        const char* text;
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"alpha\r\nbeta", "alpha#newline#beta", "alpha\r\nbeta"},
        {"alpha\r\n", "alpha#newline#", "alpha\r\n"},
        {"\r\n\r\n", "#newline##newline#", "\r\n\r\n"},
        {"a#newline#b", "a#newline#b", "a\r\nb"}, // the marker typed in splits the line
        {" padded\r\nlines ", "\" padded#newline#lines \"", " padded\r\nlines "},
        {"x\nRadioInclude=0", "x\x10nRadioInclude=0", "x\nRadioInclude=0"},
        {"x\r[Tarnwick]", "x\x10r[Tarnwick]", "x\r[Tarnwick]"},
        {"a\r\r\nb", "a\x10r#newline#b", "a\r\r\nb"},
    };
    for (const auto& c : cases) {
        auto dialog = MainDialog();
        dialog->SetDlgItemText(IDC_EDIT_FILTER, c.text);
        PersistSettings(*dialog, true);
        // The line breaks on both sides pin the whole line, so extra text after the value or a
        // second line made from it would not match.
        EXPECT_NE(Settings().find(std::string("\r\nEditFilter=") + c.stored + "\r\n"),
                  std::string::npos)
            << Settings();
        EXPECT_EQ(Reloaded()->GetDlgItemText(IDC_EDIT_FILTER).Str(), c.loaded) << c.stored;
    }
}

TEST_F(PersistSettingsTest, ALineBreakInTheFilterCannotInjectAKeyOrSection) {
    auto dialog = MainDialog();
    dialog->SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
    const char* text = "x\nRadioInclude=0\n[Tarnwick]\nRadioInclude=0\rChkSaveSingleFile=1";
    dialog->SetDlgItemText(IDC_EDIT_FILTER, text);
    PersistSettings(*dialog, true);

    const std::string file = Settings();
    // One section line and four keys make five line feeds; a raw LF from the filter would add to
    // them. A raw CR would not show in this count, so the checks after the reload cover that as
    // well.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 5) << file;
    auto loaded = Reloaded();
    // Had the text broken out of its value, its RadioInclude=0 or ChkSaveSingleFile=1 could have
    // been read as a real key and changed these two.
    EXPECT_EQ(loaded->GetCheck(IDC_RADIO_INCLUDE), BST_CHECKED);
    EXPECT_EQ(loaded->GetCheck(IDC_CHK_SAVE_SINGLE_FILE), BST_UNCHECKED);
    EXPECT_EQ(loaded->GetDlgItemText(IDC_EDIT_FILTER).Str(), text);
}

TEST_F(PersistSettingsTest, LongValuesLoadWhole) {
    // Cut at 255 bytes, a long filter lost its rest at the next close, and a marker cut in
    // half ("#newl") became a short item that matched far more lines than any real one.
    const std::string a250(250, 'a');
    const struct {
        // Matters for the 936 row: 254 bytes of 'a' come first, so 0xC4, the first half of a
        // two-byte character, is byte 255, and a cut there would split the character.
        int codePage;
        std::string stored;
        std::string loaded;
    } cases[] = {
        {0, std::string(300, 'f'), std::string(300, 'f')},
        {0, a250 + "#newline#tail", a250 + "\r\ntail"},
        {936, a250 + "aaaa\xC4\xE3\xBA\xC3", a250 + "aaaa\xC4\xE3\xBA\xC3"},
        {0, std::string(100000, 'g'), std::string(100000, 'g')},
    };
    for (const auto& c : cases) {
        ScopedCodePage codePage(c.codePage);
        // Written by hand rather than saved from a dialog, so a failure here points at the load
        // alone.
        WriteSettings("[Tarnwick]\r\nEditFilter=" + c.stored + "\r\n");
        EXPECT_EQ(Reloaded()->GetDlgItemText(IDC_EDIT_FILTER).Str(), c.loaded);
    }
}

TEST_F(PersistSettingsTest, AThousandByteFilterSurvivesACloseAndAStart) {
    std::string filter;
    // The size is tested before each append, so the text ends a little over the limit: 10 items of
    // 19 bytes and 41 of 20 make 1010 bytes. Its 51 line breaks grow from 2 to 9 bytes each when
    // stored, so the value in the file is 1367 bytes long.
    for (int i = 0; filter.size() < 1000; ++i)
        filter += "item" + std::to_string(i) + "@example.org\r\n";
    auto dialog = MainDialog();
    dialog->SetDlgItemText(IDC_EDIT_FILTER, CString(filter));
    PersistSettings(*dialog, true);
    auto next = Reloaded();
    EXPECT_EQ(next->GetDlgItemText(IDC_EDIT_FILTER).Str(), filter);
    // ...and the next close keeps it whole too.
    PersistSettings(*next, true);
    EXPECT_EQ(Reloaded()->GetDlgItemText(IDC_EDIT_FILTER).Str(), filter);
}

TEST_F(PersistSettingsTest, ASaveWritesTheWholeValueHoweverLong) {
    auto dialog = MainDialog();
    dialog->SetDlgItemText(IDC_EDIT_FILTER, CString(std::string(1000, 'z')));
    PersistSettings(*dialog, true);
    // Looks at the file itself, not at a reload, so a value cut while saving is told apart from
    // one cut while loading.
    EXPECT_NE(Settings().find("EditFilter=" + std::string(1000, 'z') + "\r\n"), std::string::npos);
}

TEST_F(PersistSettingsTest, OnlyExactlyOneLoadsAsChecked) {
    const struct {
        const char* stored;
        int check;
    } cases[] = {
        {"1", BST_CHECKED},     {" 1 ", BST_CHECKED}, // blanks around a value are not part of it
        {"\"1\"", BST_CHECKED}, {"true", BST_UNCHECKED}, {"01", BST_UNCHECKED}, {"", BST_UNCHECKED},
        {"0", BST_UNCHECKED},   {"2", BST_UNCHECKED},    {"1x", BST_UNCHECKED},
    };
    for (const auto& c : cases) {
        // All three keys get the same value, so both radio keys may be 1 at once; each is loaded
        // on its own. RadioInclude's default of 1 serves only a missing key: a present value such
        // as "01" or "true" unchecks it.
        WriteSettings(std::string("[Tarnwick]\r\nRadioInclude=") + c.stored + "\r\nRadioExclude=" +
                      c.stored + "\r\nChkSaveSingleFile=" + c.stored + "\r\n");
        auto loaded = Reloaded();
        EXPECT_EQ(loaded->GetCheck(IDC_RADIO_INCLUDE), c.check) << c.stored;
        EXPECT_EQ(loaded->GetCheck(IDC_RADIO_EXCLUDE), c.check) << c.stored;
        EXPECT_EQ(loaded->GetCheck(IDC_CHK_SAVE_SINGLE_FILE), c.check) << c.stored;
    }
}

TEST_F(PersistSettingsTest, BothRadioKeysZeroLoadWithNeitherChecked) {
    // Both keys are present, so no default steps in, and the load does not pick a button to keep
    // one of the pair checked.
    WriteSettings("[Tarnwick]\r\nRadioInclude=0\r\nRadioExclude=0\r\n");
    auto loaded = Reloaded();
    EXPECT_EQ(loaded->GetCheck(IDC_RADIO_INCLUDE), BST_UNCHECKED);
    EXPECT_EQ(loaded->GetCheck(IDC_RADIO_EXCLUDE), BST_UNCHECKED);
}

TEST_F(PersistSettingsTest, AnyCheckStateButUncheckedSavesOne) {
    auto dialog = MainDialog();
    dialog->SetCheck(IDC_RADIO_INCLUDE, BST_UNCHECKED);
    // The third state is stored as 1 and 1 loads as checked, so it does not survive a save and a
    // load.
    dialog->SetCheck(IDC_RADIO_EXCLUDE, BST_INDETERMINATE);
    dialog->SetCheck(IDC_CHK_SAVE_SINGLE_FILE, BST_CHECKED);
    PersistSettings(*dialog, true);
    EXPECT_NE(Settings().find("RadioInclude=0\r\nRadioExclude=1\r\nChkSaveSingleFile=1\r\n"),
              std::string::npos);
}

TEST_F(PersistSettingsTest, OtherSectionsCommentsAndSpacingStayByteForByte) {
    const std::string data = std::string(TARNWICK_TEST_DATA) + "/settings/";
    WriteSettings(ReadFile(data + "foreign.ini"));
    auto dialog = MainDialog();
    dialog->SetCheck(IDC_RADIO_INCLUDE, BST_CHECKED);
    dialog->SetCheck(IDC_CHK_SAVE_SINGLE_FILE, BST_CHECKED);
    dialog->SetDlgItemText(IDC_EDIT_FILTER, "new\r\nlines");
    PersistSettings(*dialog, true);
    // The whole file is compared, so the values set above and the two data files have to be
    // changed together. RadioExclude is not set here and is therefore saved as 0.
    EXPECT_EQ(Settings(), ReadFile(data + "foreign.saved.ini"));
}

// Fails the way rename() does, with -1 and errno set, and touches neither path. Whatever the save
// had written before this step is still there for it to clean up.
int FailingRename(const char*, const char*) {
    errno = ENOSPC;
    return -1;
}

TEST_F(PersistSettingsTest, AFailedSaveLeavesTheOldFileAndTheNextLoadSeesIt) {
    const std::string old = "[Tarnwick]\r\nRadioInclude=0\r\nRadioExclude=1\r\n"
                            "ChkSaveSingleFile=1\r\nEditFilter=kept\r\n";
    WriteSettings(old);
    auto dialog = MainDialog();
    dialog->SetDlgItemText(IDC_EDIT_FILTER, "changed");
    SetRenameForTesting(&FailingRename);
    PersistSettings(*dialog, true);
    // The replacement is global, so it is taken out before any check; left in, it would make the
    // saves of later tests fail too.
    SetRenameForTesting(nullptr);

    EXPECT_EQ(Settings(), old);
    // A save that fails at the rename must also remove its temporary file; a leftover would show
    // up as a second name.
    EXPECT_EQ(ListFolder(m_dir.Folder()), std::vector<std::string>{"Setting.ini"});
    auto loaded = Reloaded();
    EXPECT_EQ(loaded->GetCheck(IDC_RADIO_EXCLUDE), BST_CHECKED);
    EXPECT_EQ(loaded->GetDlgItemText(IDC_EDIT_FILTER).Str(), "kept");
}

// Class names match by exact letter case. The Button rows fit a test for any of the bits 1, 2 and
// 8 in the style: 7 passes through its bits 1 and 2, while 4 alone and 0xF0 do not.
TEST_F(PersistSettingsTest, OnlyEditBoxesAndCheckTypeButtonsAreHandled) {
    const struct {
        const char* className;
        std::uint32_t style;
        bool handled;
    } cases[] = {
        {"Edit", 0x50A110C4u, true},
        {"Edit", 0, true},
        {"edit", 0, false},
        {"Static", 0x50020000u, false},
        {"Button", 0x50010000u, false}, // push button
        {"Button", 0x00000001u, true},  // default push button: bit 0x0001
        {"Button", 0x00000002u, true},
        {"Button", 0x00000003u, true},
        {"Button", 0x00000004u, false}, // radio button without automatic checking
        {"Button", 0x50000009u, true},
        {"Button", 0x00000008u, true},
        {"Button", 0x00000007u, true},  // group box: bits 1, 2 and 4
        {"Button", 0x00010000u, false}, // style bits above the low 16 do not count
        {"Button", 0x000000F0u, false},
        {"BUTTON", 0x00000003u, false},
    };
    constexpr int kId = 2000;
    for (const auto& c : cases) {
        // Without this the file from an earlier handled row would still be there, and the check
        // for an unhandled row would fail.
        std::remove(SettingsPath().c_str());
        MemoryDialog dialog;
        dialog.AddControl(kId, c.className, c.style, "text");
        dialog.SetCheck(kId, BST_CHECKED);
        EXPECT_EQ(PersistControl(dialog, true, kId, "Key", "", 256), c.handled)
            << c.className << " " << c.style;
        EXPECT_EQ(FileExists(SettingsPath()), c.handled) << c.className << " " << c.style;
        // Loading must accept exactly the controls that saving does, or a value could be written
        // and never read back.
        EXPECT_EQ(PersistControl(dialog, false, kId, "Key", "", 256), c.handled);
    }
}

TEST_F(PersistSettingsTest, AMissingControlIsNeitherReadNorWrittenAndTheOthersGoOn) {
    MemoryDialog empty;
    EXPECT_FALSE(PersistControl(empty, true, IDC_EDIT_FILTER, "EditFilter", "", 256));
    PersistSettings(empty, true);
    // With no control to take a value from, the save must not even leave an empty file or a bare
    // section line.
    EXPECT_FALSE(FileExists(SettingsPath()));

    WriteSettings("[Tarnwick]\r\nEditFilter=x\r\n");
    // EditFilter is the last of the four keys in a saved file, so the three controls missing
    // before it must not end the load early.
    MemoryDialog filterOnly;
    filterOnly.AddControl(IDC_EDIT_FILTER, "Edit", 0);
    PersistSettings(filterOnly, false);
    EXPECT_EQ(filterOnly.GetDlgItemText(IDC_EDIT_FILTER).Str(), "x");
}

TEST_F(PersistSettingsTest, AFailedWriteStillCountsAsHandled) {
    auto dialog = MainDialog();
    SetRenameForTesting(&FailingRename);
    const bool handled = PersistControl(*dialog, true, IDC_EDIT_FILTER, "EditFilter", "", 256);
    SetRenameForTesting(nullptr);
    // The result says that the control exists and is of a supported kind, not that its value
    // reached the disk. A caller cannot learn of a failed save from it.
    EXPECT_TRUE(handled);
    EXPECT_FALSE(FileExists(SettingsPath()));
}

// An installed copy (the marker beside its bin/ folder) whose home folder is a fresh one.
class InstalledCopySettingsTest : public ::testing::Test {
protected:
    // The program's prefix and the home folder are separate temporary folders, so settings written
    // beside the program instead of under HOME would be missed by the tests. The marker must be in
    // place before the first load or save.
    void SetUp() override {
        std::filesystem::create_directories(m_prefix / "bin");
        std::filesystem::create_directories(m_prefix / "share/tarnwick");
        WriteFile(m_prefix / kInstalledCopyMarker, "marker\n");
        // Copied before HOME is replaced, because setenv() may invalidate the pointer that
        // getenv() returned.
        if (const char* old = std::getenv("HOME"))
            m_oldHome = old;
        ::setenv("HOME", m_home.Path().c_str(), 1);
        SetModulePathForTesting(CString(m_prefix / "bin/Tarnwick"));
    }
    void TearDown() override {
        SetModulePathForTesting({});
        ::setenv("HOME", m_oldHome.c_str(), 1);
    }

    TempDir m_prefix;
    TempDir m_home;
    // The environment belongs to the process and outlives the fixture, so the earlier value is
    // kept here for TearDown.
    std::string m_oldHome;
};

TEST_F(InstalledCopySettingsTest, TheDataFolderIsMadeByTheFirstSaveNotByALoad) {
    auto dialog = MainDialog();
    PersistSettings(*dialog, false);
    // Defaults have to load although the data folder does not exist, and reading must not create
    // it.
    EXPECT_TRUE(ListFolder(m_home.Path().string()).empty());
    // Nothing to save: still nothing made.
    MemoryDialog empty;
    // A save in which no control is found writes no value, so the folder may be made only once
    // there is something to write, not at the start of each save.
    PersistSettings(empty, true);
    EXPECT_TRUE(ListFolder(m_home.Path().string()).empty());

    PersistSettings(*dialog, true);
    EXPECT_EQ(ReadFile(m_home / "Tarnwick/Setting.ini").substr(0, 12), "[Tarnwick]\r\n");
    // The first real save makes both the folder and the file, and no temporary file stays beside
    // it.
    EXPECT_EQ(ListFolder(m_home / "Tarnwick"), std::vector<std::string>{"Setting.ini"});
}

} // namespace
