// What one split job is asked to do, made by its front end before the job starts: the
// dialog reads it from its controls, the command line from its options, tests from data.
#pragma once

#include "platform/CodePage.h"
#include "split/CsvFormat.h"
#include "split/DomainGrouping.h"
#include "split/FilterList.h"
#include "split/GatheringRecordWriter.h"
#include "split/IdnMapping.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

// How each record ends in its output file.
enum class LineEnd { CrLf, Lf };

// What --dedupe's addresses may take by default.
inline constexpr std::size_t kDefaultDedupeBytes = std::size_t{1} << 30;

// Which writer takes the accepted records.
enum class WriterKind {
    PerRecord, // open, append and close per record
    Gathering, // gather per file in memory and append in large writes (the same bytes)
    DryRun,    // write nothing, make no folder, only count what would be written
};

struct SplitRequest {
    // A line is accepted when arrInclude is empty or holds an item found in it, and no
    // item of arrExclude is found in it.
    FilterList arrInclude;
    FilterList arrExclude;
    // The list as the user named it; shown in messages.
    CString strInputPath;
    // Read standard input instead of opening strInputPath.
    bool bStandardInput = false;
    // Where the output files go, with or without its closing '/'. There is no default:
    // every front end says where.
    CString strOutputFolder;
    // Open the list before the output folder is made (a list that cannot be opened then
    // leaves nothing behind); otherwise the folder is made first.
    bool bOpenListFirst = false;
    // Every accepted line goes to FilterMatched.txt instead of its domain's file.
    bool bSingleFile = false;
    LineEnd eLineEnd = LineEnd::CrLf;
    WriterKind eWriter = WriterKind::PerRecord;
    // Memory the gathering writer may hold.
    std::size_t nGatherBytes = GatheringRecordWriter::kDefaultBuffer;
    // The code page the list's lines, the filter items and the output names are in: the
    // job walks them by its characters. A front end fills it from the process's (AnsiCodePage)
    // when it makes the request; the job never asks the process.
    CodePage codePage;
    // Domains mapped to one form of international domain names first (the command line's
    // --idn); a domain the mapping refuses is not written (kReasonInvalidDomain).
    IdnForm eIdn = IdnForm::None;
    // Domains grouped by their registrable domain or top-level domain (--by).
    GroupBy eGroupBy = GroupBy::Domain;
    // Rows of CSV or TSV instead of lines (the command line's --column): the address is
    // taken from one field, the whole row is the record.
    CsvFormat csv;
    // Every line read and not written goes to this file too (RejectsFile); empty: none.
    CString strRejectsPath;
    // No output file holds more than this many records (the command line's
    // --max-records): a domain's next records go to its part files (PartFiles); 0: no
    // limit.
    std::int64_t nMaxRecords = 0;
    // Records whose address their output file has already (in this run, or with Folder
    // from earlier runs too) are not written, counted as duplicates (RecordDedupe). The
    // addresses kept take at most nDedupeBytes; past it the job ends (OutOfMemory's way).
    DedupeMode eDedupe = DedupeMode::Off;
    std::size_t nDedupeBytes = kDefaultDedupeBytes;
    // Keep a journal in the output folder, so that a run that ends early can be resumed
    // (the command line's runs that write; a list read from a pipe keeps none).
    bool bJournal = false;
    // Go on where the journal's run ended (--resume): only records not in their files
    // yet are written; a list or options other than the journal's are refused.
    bool bResume = false;
};

// The bytes that end each record.
constexpr std::string_view LineEndBytes(LineEnd lineEnd) {
    return lineEnd == LineEnd::Lf ? std::string_view("\n") : std::string_view("\r\n");
}

} // namespace tarnwick
