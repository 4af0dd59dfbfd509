// Test names for suites run once per writer (per-record, fast, dry run).
#pragma once

#include "split/SplitRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::test {

inline std::string WriterName(const testing::TestParamInfo<WriterKind>& info) {
    switch (info.param) {
    case WriterKind::PerRecord:
        return "PerRecord";
    case WriterKind::Gathering:
        return "Fast";
    case WriterKind::DryRun:
        return "DryRun";
    }
    return "";
}

} // namespace tarnwick::test
