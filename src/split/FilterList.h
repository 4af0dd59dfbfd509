// The filter list of a split: the tokenizer that cuts the filter text into items, and
// the rule that decides from the include and exclude lists whether a line is written.
#pragma once

#include "platform/CStringArray.h"
#include "split/PatternSet.h"

#include <string_view>

namespace tarnwick {

using FilterList = CStringArray;

// Empties target, then fills it with the pieces of text between occurrences of
// delimiter (never empty), left to right; empty pieces only when keepEmpty is true.
// Returns the number of items; an empty text gives none.
// Occurrences are found by characters of codePage.
int SplitText(CStringArray& target, const CString& text, const CString& delimiter, bool keepEmpty,
              CodePage codePage);

// A line is accepted when the include list is empty or one of its items occurs in it,
// and none of the exclude list's items occurs in it. Byte-exact, case-sensitive; in a
// double-byte code page an item is found only where it begins on a character start.
bool IsLineAccepted(std::string_view line, const FilterList& includeList,
                    const FilterList& excludeList, CodePage codePage);

// IsLineAccepted for lists of any length: the same answer for every line, but one pass
// over the line per list instead of one search per item. Built once per job.
class LineFilter {
public:
    LineFilter() = default;
    LineFilter(const FilterList& includeList, const FilterList& excludeList, CodePage codePage)
        : m_include(includeList, codePage), m_exclude(excludeList, codePage) {}

    bool Accepts(std::string_view line) const {
        if (!m_include.IsEmpty() && !m_include.FoundIn(line))
            return false;
        return !m_exclude.FoundIn(line);
    }

private:
    PatternSet m_include;
    PatternSet m_exclude;
};

} // namespace tarnwick
