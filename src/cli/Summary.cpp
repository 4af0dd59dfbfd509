/*
 * Renders the result of a split job as text, TSV or JSON, and builds two one-line notices. The
 * three formats share the helpers at the top: ByRecords fixes the order of the files,
 * RecordsWritten the total, and OtherSpellings what lies beyond the listed spellings. They differ
 * in how they treat odd bytes: text goes through VisibleName, TSV has its own escapes, and JSON
 * adds a hex copy of a name that is not valid UTF-8. The functions return strings and leave the
 * result unchanged.
 */
#include "cli/Summary.h"

#include <algorithm>
#include <cstdio>
#include <langinfo.h>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

// The files by falling record count, ties by name.
std::vector<WrittenFile> ByRecords(std::vector<WrittenFile> files) {
    // Sorts the by-value parameter, so the caller's list keeps its order. The tie-break by name
    // makes the output independent of the order in which the job listed files with equal counts.
    std::sort(files.begin(), files.end(), [](const WrittenFile& a, const WrittenFile& b) {
        return a.records != b.records ? a.records > b.records : a.name < b.name;
    });
    return files;
}

std::int64_t RecordsWritten(const SplitJobResult& result) {
    std::int64_t written = 0;
    for (const WrittenFile& file : result.arrFiles)
        written += file.records;
    return written;
}

// Two lowercase digits, with a leading zero: 10 gives "0a". The unsigned parameter matters, as a
// negative char would be widened and print as "ffffff..".
std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// Decodes each sequence and checks the value, not just the bit patterns. E2 82 AC starts with
// value 2, becomes 0x82, then 0x20AC, which is above the three-byte minimum of 0x800 and so
// passes.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned minimum = 0;
        unsigned value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, minimum = 0x80, value = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, minimum = 0x800, value = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, minimum = 0x10000, value = lead & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) or anything from 0xF8 up cannot start a
            // character.
            return false;
        }
        // Must come before the loop below, which reads length - 1 bytes past the lead: a sequence
        // cut off by the end of the text is invalid.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            value = value << 6 | (next & 0x3f);
        }
        // Refuses overlong forms (C0 80 decodes to 0, under the minimum of 0x80), values past the
        // end of Unicode, and the surrogates.
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// How many spellings a summary lists per file; the rest are counted.
constexpr std::size_t kListedSpellings = 10;

// The spellings past those listed: how many, and their records (with those of
// spellings too many to keep apart).
std::pair<std::size_t, std::int64_t> OtherSpellings(const WrittenFile& file) {
    // Starts with the records of spellings that have no entry of their own, so these count even
    // when the list is short.
    std::int64_t records = file.otherSpellingRecords;
    for (std::size_t i = kListedSpellings; i < file.spellings.size(); ++i)
        records += file.spellings[i].records;
    // 13 spellings give 3 others and 7 give 0; the min keeps the unsigned subtraction from
    // wrapping.
    return {file.spellings.size() - std::min(file.spellings.size(), kListedSpellings), records};
}

std::string HexOf(std::string_view bytes) {
    std::string hex;
    for (const char c : bytes)
        hex += Hex(static_cast<unsigned char>(c));
    return hex;
}

// A domain's file without its ".txt" (in any case); a part file (--max-records), whose
// name ends otherwise, keeps its whole name.
std::string WithoutTxt(std::string_view name) {
    // The min keeps the start inside a name shorter than four bytes; such a name then fails the
    // size test below and stays whole.
    const std::string_view end = name.substr(name.size() - std::min<std::size_t>(name.size(), 4));
    // Folds ASCII letters only, whatever the locale: "a.org.TXT" becomes "a.org".
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (end.size() == 4 && end[0] == '.' && lower(end[1]) == 't' && lower(end[2]) == 'x' &&
        lower(end[3]) == 't')
        name.remove_suffix(4);
    return std::string(name);
}

} // namespace

std::string VisibleName(std::string_view name) {
    // The C1 test applies to UTF-8 alone: in another character set 0xC2 and the byte after it may
    // be ordinary characters. The answer depends on the locale set when this is called.
    const bool utf8 = std::string_view(::nl_langinfo(CODESET)) == "UTF-8";
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x" + Hex(byte);
        } else if (byte == '\\') {
            // Doubled so that a name holding the four characters \x1b differs from one holding a
            // real escape byte.
            shown += "\\\\";
        } else if (utf8 && byte == 0xc2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            // U+0080..U+009F: the C1 controls, which some terminals obey.
            shown += "\\xc2\\x" + Hex(static_cast<unsigned char>(name[++i]));
        } else {
            shown += name[i];
        }
    }
    return shown;
}

std::string IdnFallbackWarning(const IdnFallback& fallback) {
    // One domain, the first, stands as the example for all that were counted.
    return std::to_string(fallback.names) + " domain(s) cannot be written in the locale's " +
           "character set (" + fallback.charset + "): their files have the ACE name, as \"" +
           VisibleName(fallback.first) + ".txt\"";
}

std::string AppendedFilesNotice(std::int64_t files, bool dryRun) {
    return (dryRun ? "would append to " : "appended to ") + std::to_string(files) +
           " file(s) that already held records: a run over the same list again writes its "
           "records again (--dedupe=folder skips addresses already there)";
}

std::string FormatSummary(const SplitJobResult& result, int top, bool dryRun, bool bars) {
    std::string text = dryRun ? "files to write: " : "files written: ";
    text += std::to_string(result.arrFiles.size()) + "\n";
    std::size_t spellings = 0;
    std::size_t joining = 0;
    for (const WrittenFile& file : result.arrFiles) {
        // Files with a single spelling are left out of both numbers: files with 3, 1 and 2
        // spellings give "5 into 2".
        if (file.spellings.size() > 1) {
            spellings += file.spellings.size();
            ++joining;
        }
    }
    if (result.nDuplicates > 0)
        text += std::string(dryRun ? "duplicates to skip: " : "duplicates skipped: ") +
                std::to_string(result.nDuplicates) + "\n";
    if (joining > 0)
        text += "spellings joined: " + std::to_string(spellings) + " into " +
                std::to_string(joining) + " file(s)\n";
    const std::size_t shown = std::min(result.arrFiles.size(), static_cast<std::size_t>(top));
    // Also covers a result without files, for which files.front() below would be undefined.
    if (shown == 0)
        return text;
    std::vector<WrittenFile> files = ByRecords(result.arrFiles);
    text += "top " + std::to_string(shown) + " by records:\n";
    // The first file has the highest count and so the widest number; the padding of the other rows
    // is computed from it and cannot go below zero.
    const std::size_t width = std::to_string(files.front().records).size();
    // The shares are of all records written, not of the listed files, so the percents shown may
    // add up to less than 100. The floor of 1 avoids a division by zero when nothing was written.
    const double all = static_cast<double>(std::max<std::int64_t>(1, RecordsWritten(result)));
    constexpr int kBarWidth = 30;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::string count = std::to_string(files[i].records);
        text.append(width - count.size() + 2, ' ').append(count).append("  ");
        if (bars) {
            // 250 of 1000 records is 0.25: 7.5 marks round to 8, followed by 22 spaces and "
            // 25.0%". One of 1000 rounds to 0 marks and is raised to 1.
            const double share = static_cast<double>(files[i].records) / all;
            // At least one mark for any file, so no listed domain looks empty.
            const int marks = std::clamp(static_cast<int>(share * kBarWidth + 0.5), 1, kBarWidth);
            char percent[16];
            std::snprintf(percent, sizeof percent, "%5.1f%%", 100.0 * share);
            text.append(static_cast<std::size_t>(marks), '#')
                .append(static_cast<std::size_t>(kBarWidth - marks), ' ')
                .append(" ")
                .append(percent)
                .append("  ");
        }
        text += VisibleName(WithoutTxt(files[i].name));
        text += '\n';
    }
    return text;
}

std::string FormatSummaryTsv(const SplitJobResult& result) {
    // Keeps every row on one line with three columns, whatever bytes a name holds. Doubling the
    // backslash lets a reader undo the escapes without ambiguity.
    const auto field = [](std::string_view value) {
        std::string escaped;
        for (const char c : value) {
            switch (c) {
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            default:
                // Without the cast, bytes from 0x80 up would be negative where char is signed, and
                // would be escaped as if they were control bytes.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    escaped += "\\x" + Hex(static_cast<unsigned char>(c));
                else
                    escaped += c;
            }
        }
        return escaped;
    };
    std::string text = "kind\tname\trecords\n";
    // The name goes through field; kind is appended as it is, so it must hold no tab or line end.
    const auto row = [&](const char* kind, std::string_view name, std::int64_t records) {
        text.append(kind).append("\t").append(field(name)).append("\t");
        text += std::to_string(records) + "\n";
    };
    row("counted", "", result.nTotal);
    row("matched", "", result.nMatched);
    row("written", "", RecordsWritten(result));
    row("appended_files", "", result.nAppendedFiles);
    // Unlike the four rows above, which are there even when zero, this one appears just when there
    // is something to count.
    if (result.nDuplicates > 0)
        row("duplicates", "", result.nDuplicates);
    for (const SplitLoss& loss : result.arrLosses)
        row("not_written", loss.strReason, loss.nRecords);
    // The index is the reason's enum value, so the array and RejectReason must stay in step.
    // Reasons without records get no row.
    for (std::size_t reason = 0; reason < kRejectReasons; ++reason) {
        if (result.arrRejected[reason] > 0)
            row("rejected", RejectWord(static_cast<RejectReason>(reason)),
                result.arrRejected[reason]);
    }
    // Lists every file; the limit that FormatSummary takes does not exist here. A file's spelling
    // rows follow it directly, which is what ties them to it.
    for (const WrittenFile& file : ByRecords(result.arrFiles)) {
        row("file", file.name, file.records);
        for (std::size_t i = 0; i < std::min(file.spellings.size(), kListedSpellings); ++i)
            row("spelling", file.spellings[i].bytes, file.spellings[i].records);
        const auto [others, records] = OtherSpellings(file);
        // Tests the records, not the number: with ten or fewer spellings listed, others is 0 while
        // records too many to keep apart may still need the row.
        if (records > 0)
            row("other_spellings", std::to_string(others), records);
    }
    return text;
}

std::string FormatSummaryJson(const SplitJobResult& result, bool dryRun) {
    using nlohmann::ordered_json;
    // Made an array explicitly, so that it prints as [] when there are no losses; a default value
    // would print as null. The same holds for the object and the other arrays below.
    ordered_json losses = ordered_json::array();
    for (const SplitLoss& loss : result.arrLosses)
        losses.push_back({{"reason", loss.strReason}, {"records", loss.nRecords}});
    ordered_json rejected = ordered_json::object();
    for (std::size_t reason = 0; reason < kRejectReasons; ++reason) {
        if (result.arrRejected[reason] > 0)
            rejected[std::string(RejectWord(static_cast<RejectReason>(reason)))] =
                result.arrRejected[reason];
    }
    ordered_json files = ordered_json::array();
    for (const WrittenFile& file : ByRecords(result.arrFiles)) {
        ordered_json entry = {{"name", file.name}};
        // The dump at the end replaces bad bytes, so two different names could look alike in
        // "name"; the hex copy keeps them apart.
        if (!IsValidUtf8(file.name))
            entry["name_hex"] = HexOf(file.name);
        entry["records"] = file.records;
        ordered_json spellings = ordered_json::array();
        for (std::size_t i = 0; i < std::min(file.spellings.size(), kListedSpellings); ++i) {
            const Spelling& spelling = file.spellings[i];
            ordered_json listed = {{"name", spelling.bytes}};
            if (!IsValidUtf8(spelling.bytes))
                listed["name_hex"] = HexOf(spelling.bytes);
            listed["records"] = spelling.records;
            spellings.push_back(std::move(listed));
        }
        entry["spellings"] = std::move(spellings);
        const auto [others, records] = OtherSpellings(file);
        if (records > 0)
            entry["other_spellings"] = {{"spellings", others}, {"records", records}};
        files.push_back(std::move(entry));
    }
    // The ordered type keeps the keys in the order written here. The loss total is the job's own
    // nLost, not a sum of the reasons, and file_count is taken from the result because files is
    // moved into the object.
    const ordered_json summary = {
        {"dry_run", dryRun},
        {"counted", result.nTotal},
        {"matched", result.nMatched},
        {"written", RecordsWritten(result)},
        {"not_written", {{"records", result.nLost}, {"reasons", std::move(losses)}}},
        // Records not written because their file had their address already (--dedupe).
        {"duplicates", result.nDuplicates},
        // Every line read and not written, by the words of a rejects file.
        {"rejected", std::move(rejected)},
        // How the records went out: files written, and how many times one was opened to
        // append (once per record in per-record mode, once per batch of a file with --fast).
        {"file_count", result.arrFiles.size()},
        {"write_outs", result.nWriteOuts},
        // Files that already held records before this run appended to them.
        {"appended_files", result.nAppendedFiles},
        {"files", std::move(files)},
    };
    // Bytes that are not UTF-8 become U+FFFD in "name"; "name_hex" keeps them exactly.
    return summary.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

} // namespace tarnwick
