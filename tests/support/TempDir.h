// A fresh folder per test under the system's temporary folder, removed afterwards,
// with small helpers to write and read files as bytes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The folder as a string with its closing '/'.
    std::string Folder() const { return m_path.string() + "/"; }
    std::string operator/(std::string_view name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a folder, sorted; the journal tarnwick-split keeps in an output folder
// (.tarnwick-*.journal) only when asked for: it is no output file.
std::vector<std::string> ListFolder(const std::string& folder, bool withJournal = false);
bool IsJournalName(const std::string& name);

// Every file of a folder by name, with its bytes (the journal left out, as above).
using Files = std::map<std::string, std::string>;
Files ReadFolder(const std::string& folder, bool withJournal = false);

} // namespace tarnwick::test
