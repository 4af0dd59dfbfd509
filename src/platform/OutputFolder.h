// The folder a split writes into, opened once: a descriptor that every output file is
// opened relative to, and the name to show in messages.
#pragma once

#include "platform/CString.h"

#include <string>

namespace tarnwick {

// Why a folder cannot take a split's files.
struct FolderProblem {
    enum Kind {
        None,
        System,        // error says why
        DanglingLink,  // a symbolic link to nothing stands there
        ParentMissing, // the folder that would hold it is missing
    };
    Kind kind = None;
    int error = 0;
};

// "Not a directory", "Permission denied", "is a symbolic link to nothing", "the folder that
// would hold it is missing", ...
std::string DescribeFolderProblem(const FolderProblem& problem);

class OutputFolder {
public:
    // No folder: a writer given it opens nothing.
    OutputFolder() = default;
    // Opens path (with or without its closing '/') and checks that files can be made in it.
    // With create, a missing last level is made first; without (a dry run) nothing is made,
    // and a missing last level is fine when the folder that would hold it could take it:
    // the folder is then usable but not there (Fd() < 0).
    explicit OutputFolder(const std::string& path, bool create = true);
    ~OutputFolder();
    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    bool Usable() const { return m_problem.kind == FolderProblem::None && !m_shown.empty(); }
    const FolderProblem& Problem() const { return m_problem; }
    // The descriptor names are opened relative to; negative when the folder is not there.
    int Fd() const { return m_fd; }
    // The folder as named, with its closing '/'.
    const std::string& Shown() const { return m_shown; }
    // A file of the folder as messages show it.
    std::string Show(std::string_view name) const { return m_shown + std::string(name); }

private:
    int m_fd = -1;
    std::string m_shown;
    FolderProblem m_problem;
};

// Creates the last level of folder (given with or without its closing '/') unless a
// folder already stands there; for showing the folder before any split has made it.
void EnsureOutputFolder(const CString& folder);

} // namespace tarnwick
