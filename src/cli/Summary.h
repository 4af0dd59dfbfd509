// The summary tarnwick-split prints after a run: as text for a person (how many files
// received records and the ones with the most, drawn as bars on a terminal), or as TSV or
// JSON for a program (every count, the lines not written by reason, every file).
#pragma once

#include "split/SplitJob.h"

#include <string>
#include <string_view>

namespace tarnwick {

// Names are bytes in the list's code page. Control bytes (C0, DEL, and in UTF-8 the C1
// characters) and the backslash become \xHH and \\, so a list cannot drive a terminal.
std::string VisibleName(std::string_view name);

// Standard error's one line when a run appended to files that already held records.
std::string AppendedFilesNotice(std::int64_t files, bool dryRun);

// Standard error's one line on names that kept their ACE form (--idn=unicode).
std::string IdnFallbackWarning(const IdnFallback& fallback);

// "files written: N" (or "files to write: N" for a dry run), "spellings joined: S into F
// file(s)" when some file took records of more than one spelling, then up to top lines of
// "COUNT NAME" by falling count, ties by name; names without their ".txt" (a part file of
// --max-records, "x.org.txt.0002", by its whole name). With bars,
// each line also shows the file's share of all records written as a bar and a percent.
std::string FormatSummary(const SplitJobResult& result, int top, bool dryRun, bool bars);

// One row per line, three columns: kind, name, records. Kinds: "counted", "matched",
// "written" (no name), "not_written" (the reason as name), "rejected" (the lines read and
// not written, by the word a rejects file gives their reason), "file" (the file's name),
// after each file up to 10 "spelling" rows (the domain as the list spelled it, most records
// first) and, for the rest, "other_spellings" (how many, as the name).
// A header row first. TAB, LF, CR and backslash in a name are written \t, \n, \r, \\,
// other control bytes \xHH; every other byte as it is.
std::string FormatSummaryTsv(const SplitJobResult& result);

// One JSON object; each file lists up to 10 "spellings" and the rest as "other_spellings"
// (how many, and their records). A name that is not valid UTF-8 is given as "name" with U+FFFD for
// each bad byte and, exactly, as "name_hex" (two hex digits per byte).
std::string FormatSummaryJson(const SplitJobResult& result, bool dryRun);

} // namespace tarnwick
