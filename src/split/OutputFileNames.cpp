#include "OutputFileNames.h"

#include <algorithm>
#include <dirent.h>
#include <vector>

namespace tarnwick {
namespace {

constexpr std::string_view kExtension = ".txt";

void FoldInto(std::string& out, std::string_view name) {
    out.assign(name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

} // namespace

OutputFileNames::OutputFileNames(std::string folder) : m_folder(std::move(folder)) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(m_folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    // Sorted, so that of two names differing only in case the same one always wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FoldInto(m_key, name);
        m_paths.try_emplace(m_key, m_folder + name);
    }
}

const std::string& OutputFileNames::PathFor(std::string_view fileName) {
    FoldInto(m_key, fileName);
    m_key += kExtension;
    auto it = m_paths.find(m_key);
    if (it == m_paths.end()) {
        std::string path = m_folder;
        path.append(fileName).append(kExtension);
        it = m_paths.emplace(m_key, std::move(path)).first;
    }
    return it->second;
}

} // namespace tarnwick
