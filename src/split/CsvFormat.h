// How a list of CSV or TSV rows is read: which field holds the address, what separates
// fields, and whether the first row names the columns. Off (a line is a line) unless a
// column is asked for.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

struct CsvFormat {
    // Rows instead of lines: set when a column is asked for.
    bool bRows = false;
    // The address's field, from 1; 0 when it is named (strColumnName) instead.
    std::size_t nColumn = 0;
    // The header's name of that field, byte for byte (a name implies bHeader).
    std::string strColumnName;
    char chDelimiter = ',';
    // The first row names the columns: it is written first into every output file this
    // run creates or finds empty, and never counted.
    bool bHeader = false;
};

} // namespace tarnwick
