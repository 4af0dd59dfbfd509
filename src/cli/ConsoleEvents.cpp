/*
 * Passes progress on to the progress line and words lock events as notices; both paths take
 * m_told, so a redraw cannot come between a notice's erase and its text.
 */
#include "cli/ConsoleEvents.h"

#include "cli/Summary.h"

#include <cstdio>

namespace tarnwick {

void ConsoleEvents::Progressed(const SplitProgress& progress) {
    if (!m_progress)
        return;
    const std::lock_guard lock(m_told);
    m_progress->Update(progress);
}

void ConsoleEvents::LockWaiting(const std::string& file) {
    Notice("waiting for \"" + VisibleName(file) +
           "\", which another program has locked (Ctrl-C stops)");
}

void ConsoleEvents::NoLocks(const std::string& file) {
    Notice("the file system of \"" + VisibleName(file) +
           "\" has no file locks: records are appended without one");
}

void ConsoleEvents::Notice(const std::string& text) {
    const std::lock_guard lock(m_told);
    // Without the erase, the notice would run on from the drawn progress text.
    if (m_progress)
        m_progress->Clear();
    std::fprintf(stderr, "tarnwick-split: %s\n", text.c_str());
}

} // namespace tarnwick
