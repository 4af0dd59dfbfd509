#include "Summary.h"

#include <algorithm>
#include <string_view>

namespace tarnwick {

std::string FormatSummary(std::vector<WrittenFile> files, int top, bool dryRun) {
    std::string text = dryRun ? "files to write: " : "files written: ";
    text += std::to_string(files.size()) + "\n";
    const std::size_t shown = std::min(files.size(), static_cast<std::size_t>(top));
    if (shown == 0)
        return text;
    std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(shown),
                      files.end(), [](const WrittenFile& a, const WrittenFile& b) {
                          return a.records != b.records ? a.records > b.records : a.name < b.name;
                      });
    text += "top " + std::to_string(shown) + " by records:\n";
    const std::size_t width = std::to_string(files.front().records).size();
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string count = std::to_string(files[i].records);
        std::string_view name = files[i].name;
        name.remove_suffix(std::min<std::size_t>(name.size(), 4)); // ".txt", in any case
        text.append(width - count.size() + 2, ' ').append(count).append("  ").append(name);
        text += '\n';
    }
    return text;
}

} // namespace tarnwick
