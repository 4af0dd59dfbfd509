/*
 * Maps domains to file names through one IdnMapping, which also gathers spellings, so that Finish,
 * called after the last mapping, can put these in place of the mapped names the writer recorded.
 */
#include "DomainNames.h"

#include <algorithm>
#include <map>

namespace tarnwick {

DomainNames::DomainNames(IdnForm form, CodePage codePage)
    : m_idn(form == IdnForm::None ? nullptr : std::make_unique<IdnMapping>(form, codePage)),
      m_charset(codePage.Charset()) {}

bool DomainNames::MapInternational(std::string_view domain, std::string_view& name) {
    const std::string* mapped = m_idn->Map(domain);
    if (!mapped) {
        ++m_refused;
        return false;
    }
    name = *mapped;
    return true;
}

void DomainNames::Finish(std::vector<WrittenFile>& files, IdnFallback& fallback) const {
    // Without a mapping the writer saw the domains as spelled, so nothing needs replacing.
    if (!m_idn)
        return;
    fallback = {m_idn->AceFallbacks(), m_idn->FirstAceFallback(), m_charset};
    std::map<std::string, std::vector<Spelling>, std::less<>> byName;
    for (auto& [name, spelling] : m_idn->Spellings())
        byName[name].push_back(std::move(spelling));
    for (WrittenFile& file : files) {
        // A file may have been asked for under several mapped names: their spellings are pooled,
        // and a name not in byName adds none.
        std::vector<Spelling> spellings;
        for (const Spelling& asked : file.spellings) {
            const auto found = byName.find(asked.bytes);
            if (found != byName.end())
                spellings.insert(spellings.end(), found->second.begin(), found->second.end());
        }
        // Most records first; equal counts go by bytes, so ties have a fixed order.
        std::sort(spellings.begin(), spellings.end(), [](const Spelling& a, const Spelling& b) {
            return a.records != b.records ? a.records > b.records : a.bytes < b.bytes;
        });
        file.spellings = std::move(spellings);
    }
}

} // namespace tarnwick
