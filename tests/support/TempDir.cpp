/*
 * Gives a test a uniquely named folder that is deleted with its object, and free functions that
 * move whole files as bytes. ReadFolder takes its names from ListFolder and its contents from
 * ReadFile, so both leave out the journal by the one rule in IsJournalName. Creating the folder
 * and writing a file throw on failure, while cleanup and listing pass over errors.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable string, and pattern holds the
    // real path only after this call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Give back write permission a test may have taken away, so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only on increment, so the rights added here come in time
        // for that step.
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    // The walk yields only what lies below m_path, so the folder itself needs its own call.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this one test catches it too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

bool IsJournalName(const std::string& name) {
    return name.starts_with(".tarnwick-") && name.ends_with(".journal");
}

std::vector<std::string> ListFolder(const std::string& folder, bool withJournal) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With an error code a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (withJournal || !IsJournalName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Files ReadFolder(const std::string& folder, bool withJournal) {
    Files files;
    for (const std::string& name : ListFolder(folder, withJournal))
        files[name] = ReadFile((std::filesystem::path(folder) / name).string());
    return files;
}

} // namespace tarnwick::test
