// Fuzzes the INI text reader and writer in every code page: any text reads without a crash;
// a stored value reads back exactly; setting it again changes nothing; no other key's value
// changes; and the only existing line a write may alter is the key's own.
#include "platform/CodePage.h"
#include "platform/IniText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCodePages[] = {0, 932, 936, 949, 950};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The bytes of before and after outside their common prefix and suffix.
struct Difference {
    std::string_view removed;
    std::string_view added;
};

Difference Differ(std::string_view before, std::string_view after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {before.substr(prefix, before.size() - prefix - suffix),
            after.substr(prefix, after.size() - prefix - suffix)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    FuzzedDataProvider in(data, size);
    const CodePage codePage(kCodePages[in.ConsumeIntegralInRange<std::size_t>(0, 4)]);
    const std::string section = in.ConsumeRandomLengthString(16);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string value = in.ConsumeRandomLengthString(64);
    const std::string otherSection = in.ConsumeRandomLengthString(16);
    const std::string otherKey = in.ConsumeRandomLengthString(16);
    const std::string text = in.ConsumeRemainingBytesAsString();

    (void)FindIniValue(text, section, key, codePage);
    const std::string stored = EncodeIniValue(value);
    Check(stored.find_first_of("\r\n") == std::string::npos, "stored value holds a line break");
    Check(DecodeIniValue(stored) == value, "value decodes to itself");
    if (!IsStorableSectionName(section, codePage) || !IsStorableKeyName(key))
        return 0;

    const std::string updated = SetIniValue(text, section, key, value, codePage);
    Check(FindIniValue(updated, section, key, codePage) == value, "stored value reads back");
    Check(SetIniValue(updated, section, key, value, codePage) == updated,
          "second write changes nothing");
    if (!IniNamesEqual(section, otherSection, codePage) || !IniNamesEqual(key, otherKey, codePage))
        Check(FindIniValue(updated, otherSection, otherKey, codePage) ==
                  FindIniValue(text, otherSection, otherKey, codePage),
              "another key's value changed");

    const Difference diff = Differ(text, updated);
    Check(diff.removed.find('\n') == std::string_view::npos, "an existing line was altered");
    Check(std::count(diff.added.begin(), diff.added.end(), '\n') <= 3, "too many lines added");
    return 0;
}
