/*
 * Cuts filter text into items and tests a line against two lists of them, one search per item,
 * with exclusion overriding inclusion.
 */
#include "split/FilterList.h"

namespace tarnwick {

int SplitText(CStringArray& target, const CString& text, const CString& delimiter, bool keepEmpty,
              CodePage codePage) {
    target.RemoveAll();
    if (text.IsEmpty())
        return 0;
    int position = 0;
    // For "a,,b" cut at ",", position goes 0, 2, 3, giving "a", an empty piece and "b"; the piece
    // behind the last delimiter is added before the loop ends.
    for (;;) {
        const int found = text.Find(delimiter, codePage, position);
        const CString item = found < 0 ? text.Mid(position) : text.Mid(position, found - position);
        if (keepEmpty || !item.IsEmpty())
            target.Add(item);
        if (found < 0)
            break;
        position = found + delimiter.GetLength();
    }
    return target.GetSize();
}

namespace {

bool ContainsAny(std::string_view line, const FilterList& items, CodePage codePage) {
    for (const CString& item : items) {
        if (FindInText(line, item.View(), codePage) >= 0)
            return true;
    }
    return false;
}

} // namespace

bool IsLineAccepted(std::string_view line, const FilterList& includeList,
                    const FilterList& excludeList, CodePage codePage) {
    // ContainsAny is false for an empty list, so without the IsEmpty test an empty include list
    // would reject every line.
    if (!includeList.IsEmpty() && !ContainsAny(line, includeList, codePage))
        return false;
    return !ContainsAny(line, excludeList, codePage);
}

} // namespace tarnwick
