// International domain names, when a split is asked to map them: each domain goes through
// UTS #46 non-transitional processing (with NFC of its input), so its Unicode and ASCII
// (ACE) spellings, letter case, a trailing root dot and the ideographic full stops all give
// one name, in the form asked for. Nothing is remembered here: the names table asks once
// per spelling.
#pragma once

#include "platform/CodePage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Names that kept their ACE form because the character set cannot hold their Unicode form.
struct IdnFallback {
    std::int64_t names = 0; // distinct domains
    std::string first;      // the ACE form of the first
    std::string charset;
};

class IdnMapping {
public:
    // Domains are in codePage's character set, and Unicode names are made in it.
    IdnMapping(IdnForm form, CodePage codePage);
    ~IdnMapping();
    IdnMapping(const IdnMapping&) = delete;
    IdnMapping& operator=(const IdnMapping&) = delete;

    // The file name for domain in the form asked for, or nullopt when the mapping refuses
    // it (an invalid label, a bad punycode label, a label over 63 bytes, nothing left of
    // it, a NUL or a slash in it).
    std::optional<std::string> NameOf(std::string_view domain);

    // The ACE form of a name, without a root dot; nullopt when the mapping refuses it.
    std::optional<std::string> AceOf(std::string_view name);

    // The domains whose Unicode form the character set cannot hold, and that were named
    // in their ACE form instead (each time NameOf met one).
    const IdnFallback& Fallback() const { return m_fallback; }

private:
    struct Converter {
        void operator()(UConverter* converter) const;
    };
    std::optional<std::string> ToUtf8(std::string_view text);
    std::optional<std::string> FromUtf8(std::string_view utf8);

    IdnForm m_form;
    bool m_utf8; // the character set is UTF-8 (or not known): nothing to convert
    std::unique_ptr<UConverter, Converter> m_converter;
    IdnFallback m_fallback;
};

} // namespace tarnwick
