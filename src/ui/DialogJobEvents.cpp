#include "ui/DialogJobEvents.h"

#include "platform/qt/StatusBar.h"

#include <charconv>
#include <cstring>

namespace tarnwick {

void DialogJobEvents::Counted(std::int64_t matched, std::int64_t total) {
    // "%d/%d done", made without printf: it runs for every counted line.
    char text[64];
    char* end = std::to_chars(text, text + 24, matched).ptr;
    *end++ = '/';
    end = std::to_chars(end, end + 24, total).ptr;
    std::memcpy(end, " done", 5);
    m_count.Assign(text, static_cast<std::size_t>(end + 5 - text));
    m_status.SetPaneText(1, m_count);
}

} // namespace tarnwick
