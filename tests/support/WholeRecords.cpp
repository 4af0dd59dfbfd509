/*
 * Checks the files a split wrote against the lines of its input. CheckWholeRecords goes through
 * the names from ListFolder, cuts each file at CR LF, and asks of each record first whether
 * LinesOf's set has it and then whether its domain fits the file's name. Bytes left without a CR
 * LF are a fault or, when allowed, a torn tail. The first fault ends the check, so the counts then
 * cover only what was reached.
 */
#include "support/WholeRecords.h"

#include "support/TempDir.h"

#include <filesystem>

namespace tarnwick::test {

namespace {

// Folds only A to Z by hand, so the result hangs on no locale and bytes from 0x80 up must match
// exactly.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string Shown(std::string_view bytes) {
    return bytes.size() <= 80 ? std::string(bytes) : std::string(bytes.substr(0, 80)) + "...";
}

// A part file's name (--max-records) without its part: "a.txt.0002" -> "a.txt".
std::string_view WithoutPart(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A part suffix takes at least five characters, the dot and four digits, so "a.txt" and
    // "a.txt.002" come back whole.
    if (dot == std::string_view::npos || name.size() - dot < 5)
        return name;
    const std::string_view part = name.substr(dot + 1);
    // Underscores may stand before the digits: in "a.txt.__0002" two are skipped and four digits
    // remain, which gives "a.txt".
    const std::size_t digits = part.find_first_not_of('_');
    const bool isPart = part.find_first_not_of("0123456789", digits) == std::string_view::npos &&
                        part.size() - digits >= 4;
    return isPart ? name.substr(0, dot) : name;
}

// The record's domain (all after its first '@') plus ".txt" names the file, or the part
// file it is the name of.
bool BelongsIn(std::string_view record, const std::string& name) {
    const std::size_t at = record.find('@');
    return at != std::string_view::npos &&
           SameIgnoringAsciiCase(std::string(record.substr(at + 1)) + ".txt",
                                 std::string(WithoutPart(name)));
}

// tail is the start of the record (line + CR LF) of a line that belongs in the file.
bool IsFirstPartOfARecord(std::string_view tail, const std::unordered_set<std::string>& lines,
                          const std::string& name) {
    for (const std::string& line : lines) {
        // The CR LF is added before comparing because the cut may fall between the two, leaving a
        // tail that ends in CR. BelongsIn is asked as well, since a short tail such as "ann@" can
        // begin lines of several domains.
        if ((line + "\r\n").starts_with(tail) && BelongsIn(line, name))
            return true;
    }
    return false;
}

} // namespace

std::unordered_set<std::string> LinesOf(std::string_view input) {
    std::unordered_set<std::string> lines;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        // A last line without LF still counts, while an LF at the very end adds no empty line
        // after it. Repeated lines collapse into one entry.
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace(line);
        start = end + 1;
    }
    return lines;
}

WholeRecordCheck CheckWholeRecords(const std::string& folder,
                                   const std::unordered_set<std::string>& lines, TornTail tornTail,
                                   const RecordVisitor& onRecord) {
    WholeRecordCheck check;
    if (!std::filesystem::exists(folder))
        return check;
    for (const std::string& name : ListFolder(folder)) {
        ++check.files;
        const std::string bytes = ReadFile((std::filesystem::path(folder) / name).string());
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const std::size_t end = rest.find("\r\n");
            if (end == std::string_view::npos) {
                if (tornTail == TornTail::Allowed && IsFirstPartOfARecord(rest, lines, name)) {
                    ++check.tornTails;
                    // Leaves only this file's loop; the next file is still checked, and the torn
                    // bytes are not counted as a record.
                    break;
                }
                check.fault = name + " ends in a torn record: " + Shown(rest);
                return check;
            }
            const std::string_view record = rest.substr(0, end);
            rest.remove_prefix(end + 2);
            // This asks only whether the line exists in the input; how often a record turns up is
            // for onRecord to count.
            if (!lines.count(std::string(record))) {
                check.fault =
                    name + " holds a record that is no line of the input: " + Shown(record);
                return check;
            }
            if (!BelongsIn(record, name)) {
                check.fault = Shown(record) + " landed in " + name;
                return check;
            }
            ++check.records;
            // record points into bytes, which lives only until the next file, so a visitor that
            // keeps it must copy it.
            if (onRecord)
                onRecord(name, record);
        }
    }
    return check;
}

} // namespace tarnwick::test
