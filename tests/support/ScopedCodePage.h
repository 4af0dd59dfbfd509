// Selects the process's ANSI code page for the length of a test: what the settings file and
// a front end filling a split request read. The split job and its parts take theirs from
// the request.
#pragma once

#include "platform/CodePage.h"

namespace tarnwick::test {

class ScopedCodePage {
public:
    explicit ScopedCodePage(int codePage) : ScopedCodePage(CodePage(codePage)) {}
    explicit ScopedCodePage(CodePage codePage) : m_previous(AnsiCodePage()) {
        SetAnsiCodePage(codePage);
    }
    ~ScopedCodePage() { SetAnsiCodePage(m_previous); }
    ScopedCodePage(const ScopedCodePage&) = delete;
    ScopedCodePage& operator=(const ScopedCodePage&) = delete;

private:
    CodePage m_previous;
};

} // namespace tarnwick::test
