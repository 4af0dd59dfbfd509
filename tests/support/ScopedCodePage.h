// Selects an ANSI code page for the length of a test.
#pragma once

#include "CodePage.h"

namespace tarnwick::test {

class ScopedCodePage {
public:
    explicit ScopedCodePage(int codePage) : m_previous(GetAnsiCodePage()) {
        SetAnsiCodePage(codePage);
    }
    ~ScopedCodePage() { SetAnsiCodePage(m_previous); }
    ScopedCodePage(const ScopedCodePage&) = delete;
    ScopedCodePage& operator=(const ScopedCodePage&) = delete;

private:
    int m_previous;
};

} // namespace tarnwick::test
