// CStringArray: a growable array of CString with the operations the program uses.
#pragma once

#include "platform/CString.h"

#include <vector>

namespace tarnwick {

// Keeps CString values in order in a std::vector; Add appends an item and returns its index, and a
// range-for walks the items through begin and end.
class CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    // index must lie from 0 to GetSize() - 1; count on the reference only until the next Add or
    // RemoveAll.
    const CString& GetAt(int index) const { return m_items[static_cast<std::size_t>(index)]; }
    const CString& operator[](int index) const { return GetAt(index); }
    int Add(CString item) {
        m_items.push_back(std::move(item));
        return GetSize() - 1;
    }
    void RemoveAll() { m_items.clear(); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    friend bool operator==(const CStringArray&, const CStringArray&) = default;

private:
    std::vector<CString> m_items;
};

} // namespace tarnwick
