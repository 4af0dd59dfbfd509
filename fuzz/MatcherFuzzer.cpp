// Fuzzes the one-pass filter against the item-by-item acceptance rule in every code page:
// random include and exclude items, random lines, the same answer every time.
#include "platform/CodePage.h"
#include "split/FilterList.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr int kCodePages[] = {0, 932, 936, 949, 950};
    FuzzedDataProvider input(data, size);
    const tarnwick::CodePage codePage(kCodePages[input.ConsumeIntegralInRange(0, 4)]);
    tarnwick::FilterList lists[2];
    for (tarnwick::FilterList& list : lists) {
        for (int n = input.ConsumeIntegralInRange(0, 12); n > 0; --n) {
            const std::string item = input.ConsumeRandomLengthString(12);
            if (!item.empty()) // a job's items are never empty
                list.Add(tarnwick::CString(item));
        }
    }
    const tarnwick::LineFilter filter(lists[0], lists[1], codePage);
    while (input.remaining_bytes() > 0) {
        const std::string line = input.ConsumeRandomLengthString(200);
        if (filter.Accepts(line) != tarnwick::IsLineAccepted(line, lists[0], lists[1], codePage))
            std::abort();
    }
    return 0;
}
