// The file name a split gives each domain: the domain's bytes as they stand, or, when
// international domain names are mapped, the domain's form by IdnMapping, with the domains
// the mapping refuses counted instead of written.
#pragma once

#include "CodePage.h"
#include "IdnMapping.h"
#include "RecordWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Names that kept their ACE form because the character set cannot hold their Unicode form.
struct IdnFallback {
    std::int64_t names = 0; // distinct domains
    std::string first;      // the ACE form of the first
    std::string charset;
};

class DomainNames {
public:
    DomainNames() = default;
    DomainNames(IdnForm form, CodePage codePage);

    // Sets name to the file name for domain (valid until the next call); false when the
    // domain is refused, which Refused() then counts.
    bool Map(std::string_view domain, std::string_view& name) {
        if (!m_idn) {
            name = domain;
            return true;
        }
        return MapInternational(domain, name);
    }

    std::int64_t Refused() const { return m_refused; }

    // After the writing: the files' spellings become the domains as the list spelled
    // them (the writer only saw mapped names), and which names kept their ACE form.
    void Finish(std::vector<WrittenFile>& files, IdnFallback& fallback) const;

private:
    bool MapInternational(std::string_view domain, std::string_view& name);

    std::unique_ptr<IdnMapping> m_idn;
    std::string m_charset;
    std::int64_t m_refused = 0;
};

} // namespace tarnwick
