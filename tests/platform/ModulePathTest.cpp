/*
 * Checks how folder and name are derived from the executable's path and which folder the program
 * keeps its data in. Some tests replace the executable's path or HOME, which the whole process
 * shares; they put the real path back with an empty value and restore HOME through a guard object.
 * Asking for the data folder only names it, while the Ensure functions are expected to create what
 * is missing.
 */
#include "platform/ModulePath.h"
#include "platform/OutputFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(ModulePath, FolderOfTheRunningExecutableWithClosingSlash) {
    const CString dir = GetModuleDir();
    ASSERT_FALSE(dir.IsEmpty());
    EXPECT_EQ(dir.View().back(), '/');
    EXPECT_EQ(dir.View().front(), '/');
    // The folder must be an exact prefix of the full path, slash included.
    EXPECT_EQ(GetModulePath().Left(dir.GetLength()), dir);
    EXPECT_EQ(GetAppName().Str(), "platform_tests");
}

TEST(ModulePath, NameDropsFolderAndLastExtensionOnly) {
    // Only the last dot of the file name cuts: "Tarnwick.v2.bin" in /opt/tool.d/ gives
    // "Tarnwick.v2", and the dot in the folder stays.
    const struct {
        const char* path;
        const char* dir;
        const char* name;
    } cases[] = {
        {"/opt/tool/Tarnwick", "/opt/tool/", "Tarnwick"},
        {"/opt/tool/Tarnwick.exe", "/opt/tool/", "Tarnwick"},
        {"/opt/tool.d/Tarnwick.v2.bin", "/opt/tool.d/", "Tarnwick.v2"},
        {"/Tarnwick", "/", "Tarnwick"},
    };
    for (const auto& c : cases) {
        SetModulePathForTesting(c.path);
        EXPECT_EQ(GetModuleDir().Str(), c.dir) << c.path;
        EXPECT_EQ(GetAppName().Str(), c.name) << c.path;
    }
    // An empty path ends the override, after which the name comes from the running test program
    // again.
    SetModulePathForTesting({});
    EXPECT_EQ(GetAppName().Str(), "platform_tests");
}

TEST(OutputFolder, MadeWhenMissingLeftWhenPresent) {
    TempDir dir;
    EnsureOutputFolder((dir / "Result/").c_str());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Result").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    WriteFile(dir / "Result/kept.txt", "x");
    EnsureOutputFolder((dir / "Result/").c_str());
    EXPECT_EQ(ReadFile(dir / "Result/kept.txt"), "x");
}

TEST(OutputFolder, AFileInTheWayStaysAFile) {
    TempDir dir;
    WriteFile(dir / "Result", "not a folder");
    EnsureOutputFolder((dir / "Result/").c_str());
    EXPECT_EQ(ReadFile(dir / "Result"), "not a folder");
}

} // namespace

namespace {

// Points HOME at another folder while the object lives. Declared after the temporary folder, it is
// destroyed first, so HOME is put back before that folder goes.
class HomeOverride {
public:
    explicit HomeOverride(const std::string& home) {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("HOME"))
            m_old = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeOverride() { ::setenv("HOME", m_old.c_str(), 1); }

private:
    std::string m_old;
};

TEST(DataDir, BesideTheExecutableWhenWritable) {
    TempDir dir;
    SetModulePathForTesting(CString(dir / "Tarnwick"));
    EXPECT_EQ(GetDataDir().Str(), dir.Folder());
    SetModulePathForTesting({});
}

TEST(DataDir, InTheHomeFolderWhenTheExecutablesFolderIsNotWritable) {
    TempDir home;
    HomeOverride override(home.Path().string());
    // Not even root may make files in /proc.
    SetModulePathForTesting("/proc/Tarnwick");
    EXPECT_EQ(GetDataDir().Str(), home.Folder() + "Tarnwick/");
    SetModulePathForTesting({});
}

} // namespace

namespace {

// A prefix laid out as `cmake --install` lays it out: bin/Tarnwick, and with the marker
// share/tarnwick/installed-copy. Whoever runs the tests (root too) can write into bin/.
struct InstallTree {
    explicit InstallTree(bool installed) {
        // Only folders and the marker are made, no executable, so bin/ is empty at first and tests
        // can tell that nothing was written there.
        std::filesystem::create_directories(prefix / "bin");
        if (installed) {
            std::filesystem::create_directories(prefix / "share/tarnwick");
            WriteFile(prefix / "share/tarnwick/installed-copy", "marker\n");
        }
        SetModulePathForTesting(CString(prefix / "bin/Tarnwick"));
    }
    // Runs before the prefix member is destroyed, so the override is gone before its folder is.
    ~InstallTree() { SetModulePathForTesting({}); }
    TempDir prefix;
};

TEST(DataDir, AnInstalledCopyUsesTheHomeFolderEvenWhereItCouldWrite) {
    TempDir home;
    HomeOverride override(home.Path().string());
    InstallTree tree(true);
    // Proves bin/ is writable, so that the choice of the home folder comes from the marker.
    ASSERT_EQ(::access((tree.prefix / "bin").c_str(), W_OK), 0);
    EXPECT_EQ(GetDataDir().Str(), home.Folder() + "Tarnwick/");
    EXPECT_TRUE(ListFolder(tree.prefix / "bin").empty());
}

TEST(DataDir, TheHomeFolderGetsItOnlyWhenItIsToBeWrittenTo) {
    TempDir home;
    HomeOverride override(home.Path().string());
    InstallTree tree(true);
    // Asking, as a start does for the status bar's tooltips, makes nothing.
    EXPECT_EQ(GetDataDir().Str(), home.Folder() + "Tarnwick/");
    EXPECT_TRUE(ListFolder(home.Path().string()).empty());

    // Unlike GetDataDir, this call creates the folder; repeated below, it keeps the file already
    // inside.
    EXPECT_EQ(EnsureDataDir().Str(), home.Folder() + "Tarnwick/");
    struct stat st {};
    ASSERT_EQ(::stat((home / "Tarnwick").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    WriteFile(home / "Tarnwick/Setting.ini", "kept");
    EXPECT_EQ(EnsureDataDir().Str(), home.Folder() + "Tarnwick/");
    EXPECT_EQ(ReadFile(home / "Tarnwick/Setting.ini"), "kept");
    EXPECT_TRUE(ListFolder(tree.prefix / "bin").empty());
}

TEST(DataDir, APortableCopyKeepsItsOwnFolder) {
    TempDir home;
    HomeOverride override(home.Path().string());
    InstallTree tree(false);
    EXPECT_EQ(GetDataDir().Str(), tree.prefix.Folder() + "bin/");
    EXPECT_FALSE(FileExists(home / "Tarnwick"));
}

TEST(DataDir, OnlyARegularFileMarksAnInstalledCopy) {
    TempDir home;
    HomeOverride override(home.Path().string());
    InstallTree tree(false);
    // A folder takes the marker's name here; a check for mere existence would count it as an
    // installed copy and pick the home folder.
    std::filesystem::create_directories(tree.prefix / "share/tarnwick/installed-copy");
    SetModulePathForTesting(CString(tree.prefix / "bin/Tarnwick"));
    EXPECT_EQ(GetDataDir().Str(), tree.prefix.Folder() + "bin/");
}

} // namespace
