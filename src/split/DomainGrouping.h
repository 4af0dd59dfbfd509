// How domains are grouped into files: each domain its own file (the default), every
// domain under its registrable domain by the public suffix list (libpsl, with the list
// the system keeps: mail.example.co.uk and example.co.uk both go to example.co.uk), or
// under its top-level domain (uk). A name the list cannot place (an address literal such
// as [192.0.2.1] or a dotted number, a single label, an empty label, a public suffix
// itself) keeps its own file. The group is a part of the name as spelled, so letter case
// is still decided by the file names.
#pragma once

#include "platform/CodePage.h"

#include <string>
#include <string_view>

struct psl_ctx_st;

namespace tarnwick {

enum class GroupBy { Domain, Site, Tld };

class DomainGrouping {
public:
    // Names are in codePage's character set (after any mapping of international names).
    DomainGrouping(GroupBy by, CodePage codePage);
    ~DomainGrouping();
    DomainGrouping(const DomainGrouping&) = delete;
    DomainGrouping& operator=(const DomainGrouping&) = delete;

    // The name of name's group: a part of name (without a trailing root dot), or name
    // itself when it has no group.
    std::string_view GroupOf(std::string_view name) const;

private:
    std::string_view SiteOf(std::string_view name) const;

    GroupBy m_by;
    std::string m_charset;
    const psl_ctx_st* m_list = nullptr;
    bool m_ownsList = false;
};

} // namespace tarnwick
