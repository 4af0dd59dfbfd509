// Fuzzes the code-page-aware search and the tokenizer against plain reference versions
// in every code page.
#include "platform/CodePage.h"
#include "split/FilterList.h"
#include "support/WalkFind.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The harness picks an entry with data[0] % 5, the table's length written out by hand, so a longer
// table needs a larger modulus there to be reached in full.
constexpr int kCodePages[] = {0, 932, 936, 949, 950};

int NaiveFind(const std::string& text, const std::string& pattern, int start,
              tarnwick::CodePage codePage) {
    return tarnwick::test::WalkFind(text, pattern, codePage, start);
}

std::vector<std::string> NaiveSplit(const std::string& text, const std::string& delimiter,
                                    bool keepEmpty, tarnwick::CodePage codePage) {
    std::vector<std::string> items;
    // Empty text gives no items even with keepEmpty, while "," split at "," with keepEmpty gives
    // two empty ones.
    if (text.empty())
        return items;
    int position = 0;
    for (;;) {
        const int found = NaiveFind(text, delimiter, position, codePage);
        const std::string item = found < 0
                                     ? text.substr(static_cast<std::size_t>(position))
                                     : text.substr(static_cast<std::size_t>(position),
                                                   static_cast<std::size_t>(found - position));
        if (keepEmpty || !item.empty())
            items.push_back(item);
        if (found < 0)
            return items;
        // This moves on only by the delimiter's length, so an empty delimiter would keep the loop
        // at the same place; the caller splits only with a non-empty pattern.
        position = found + static_cast<int>(delimiter.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const tarnwick::CodePage codePage(kCodePages[data[0] % 5]);
    const bool keepEmpty = data[1] & 1;
    // Bit 0 went to keepEmpty; the upper seven bits give 0 to 127, so start runs from -8 to 119
    // and also covers negative starts and starts behind a short text's end.
    const int start = static_cast<int>(data[1] >> 1) - 8;
    // The rest is pattern, a 0xFF separator, then the text.
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t cut = rest.find('\xFF');
    // Without a separator the pattern is the first two bytes of the text itself, so the bytes
    // searched for are certain to stand at its front.
    const std::string pattern = cut == std::string::npos ? rest.substr(0, 2) : rest.substr(0, cut);
    const std::string text = cut == std::string::npos ? rest : rest.substr(cut + 1);

    if (tarnwick::FindInText(text, pattern, codePage, start) !=
        NaiveFind(text, pattern, start, codePage))
        std::abort();
    if (!pattern.empty()) {
        tarnwick::CStringArray items;
        tarnwick::SplitText(items, tarnwick::CString(text), tarnwick::CString(pattern), keepEmpty,
                            codePage);
        const std::vector<std::string> expected = NaiveSplit(text, pattern, keepEmpty, codePage);
        // Sizes are compared first, so the loop below cannot index past the end of expected.
        if (items.GetSize() != static_cast<int>(expected.size()))
            std::abort();
        for (int i = 0; i < items.GetSize(); ++i) {
            if (items[i].Str() != expected[static_cast<std::size_t>(i)])
                std::abort();
        }
    }
    return 0;
}
