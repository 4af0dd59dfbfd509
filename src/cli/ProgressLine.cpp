/*
 * Turns a running job's counts into one line of text and keeps that line drawn in place on a file
 * descriptor. Update limits how often it draws, has FormatProgress build the text from the counts
 * and the elapsed time, and sends it through Put. Clear erases the line when one is shown; the
 * atomic m_shown links the two, while the drawing times belong to Update.
 */
#include "cli/ProgressLine.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace tarnwick {
namespace {

// 1234 -> "1234", 123456 -> "123.5K", 12345678 -> "12.3M".
std::string Short(double value) {
    char text[32];
    if (value >= 1e6)
        std::snprintf(text, sizeof text, "%.1fM", value / 1e6);
    else if (value >= 1e4)
        std::snprintf(text, sizeof text, "%.1fK", value / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string Duration(double seconds) {
    // Rounded to whole seconds before the form is chosen, so 3599.6 becomes 3600 and prints as
    // "1:00:00", and 59.7 prints as "1:00", not "0:60".
    const auto total = static_cast<std::int64_t>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", total / 3600,
                      static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(total / 60),
                      static_cast<int>(total % 60));
    return text;
}

} // namespace

std::string FormatProgress(const SplitProgress& progress, double seconds) {
    // The largest 64-bit value stands for an unknown length; it must not reach the percent or the
    // ETA.
    const bool known = progress.nLength != std::numeric_limits<std::uint64_t>::max();
    std::string line;
    char text[64];
    if (known) {
        // An empty input counts as complete, which avoids 0/0. The share is capped below at 1, so
        // a position past the length still prints 100.0%.
        const double share = progress.nLength == 0 ? 1.0
                                                   : static_cast<double>(progress.nPosition) /
                                                         static_cast<double>(progress.nLength);
        std::snprintf(text, sizeof text, "%5.1f%%", 100.0 * (share > 1.0 ? 1.0 : share));
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB read",
                      static_cast<double>(progress.nPosition) / (1 << 20));
    }
    line += text;
    if (seconds > 0)
        line += "  " + Short(static_cast<double>(progress.nLines) / seconds) + " lines/s";
    std::snprintf(text, sizeof text, "  %" PRId64 "/%" PRId64, progress.nMatched, progress.nTotal);
    line += text;
    // The position must be above zero for the rate to be a usable divisor, and below the length
    // because the unsigned subtraction would wrap.
    if (known && seconds > 0 && progress.nPosition > 0 && progress.nPosition < progress.nLength) {
        // Bytes per second since the start: 300 of 1000 bytes after 3 s gives 100, so the 700 left
        // print as "ETA 0:07".
        const double rate = static_cast<double>(progress.nPosition) / seconds;
        line +=
            "  ETA " + Duration(static_cast<double>(progress.nLength - progress.nPosition) / rate);
    }
    return line;
}

ProgressLine::ProgressLine(int fd) : m_fd(fd), m_start(std::chrono::steady_clock::now()) {}

void ProgressLine::Update(const SplitProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    // m_lastDraw means nothing until a first drawing, hence the test of m_drawn before it.
    if (m_drawn && now - m_lastDraw < kInterval)
        return;
    m_drawn = true;
    m_lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    // Carriage return, the text, then erase whatever a longer line left to the right.
    // Appended, not prefixed with operator+: GCC 12's optimiser warns falsely on that.
    std::string line = "\r";
    line += FormatProgress(progress, seconds);
    line += "\x1b[K";
    Put(line);
    m_shown = true;
}

void ProgressLine::Clear() {
    // The exchange lets one of several concurrent callers erase, and writes nothing when no line
    // is shown.
    if (m_shown.exchange(false))
        Put("\r\x1b[K");
}

void ProgressLine::Put(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take just part of the text; the next round goes on from the first byte not
        // yet taken.
        const ssize_t wrote = ::write(m_fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            return; // a terminal that cannot take it only loses the picture
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace tarnwick
