// International domain names, when a split is asked to map them: each domain goes through
// UTS #46 non-transitional processing (with NFC of its input), so its Unicode and ASCII
// (ACE) spellings, letter case, a trailing root dot and the ideographic full stops all give
// one name, in the form asked for. The results are kept per spelling: a list repeats its
// domains, and the mapping is far dearer than a lookup.
#pragma once

#include "CodePage.h"
#include "KeyedNameHash.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace tarnwick {

// How output names are made of domains: as they stand (the default), or mapped to their
// Unicode or ACE form.
enum class IdnForm { None, Unicode, Ace };

// One spelling of a domain as the list had it, and how many records asked for it.
struct Spelling {
    std::string bytes;
    std::int64_t records = 0;
};

class IdnMapping {
public:
    // Domains are in codePage's character set, and Unicode names are made in it.
    IdnMapping(IdnForm form, CodePage codePage);
    ~IdnMapping();
    IdnMapping(const IdnMapping&) = delete;
    IdnMapping& operator=(const IdnMapping&) = delete;

    // The file name for domain, or nullptr when the mapping refuses it (an invalid label,
    // a bad punycode label, a label over 63 bytes, nothing left of it). Valid until the
    // next call.
    const std::string* Map(std::string_view domain);

    // The ACE form of a name, without a root dot; nullopt when the mapping refuses it.
    // Not remembered: for names met once, such as the files of a folder.
    std::optional<std::string> AceOf(std::string_view name);

    // Distinct domains whose Unicode form the character set cannot hold, and that were
    // named in their ACE form instead; the first of them.
    std::int64_t AceFallbacks() const { return m_aceFallbacks; }
    const std::string& FirstAceFallback() const { return m_firstAceFallback; }

    // The spellings mapped to each name so far, by name.
    std::vector<std::pair<std::string, Spelling>> Spellings() const;

private:
    struct Converter {
        void operator()(UConverter* converter) const;
    };
    struct Mapped {
        std::string name;
        bool valid = false;
        std::int64_t records = 0;
    };
    using Table = boost::unordered_flat_map<std::string, Mapped, KeyedNameHash, std::equal_to<>>;

    Mapped MapAnew(std::string_view domain);
    std::optional<std::string> ToUtf8(std::string_view text);
    std::optional<std::string> FromUtf8(std::string_view utf8);

    IdnForm m_form;
    bool m_utf8; // the character set is UTF-8 (or not known): nothing to convert
    std::unique_ptr<UConverter, Converter> m_converter;
    Table m_mapped; // by the domain's bytes
    std::int64_t m_aceFallbacks = 0;
    std::string m_firstAceFallback;
};

} // namespace tarnwick
