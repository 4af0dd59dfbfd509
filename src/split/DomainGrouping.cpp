#include "split/DomainGrouping.h"

#include "split/NameFolding.h"

#include <libpsl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnwick {
namespace {

struct PslText {
    char* text = nullptr;
    ~PslText() { psl_free_string(text); }
};

bool IsDigits(std::string_view label) {
    return !label.empty() &&
           std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the last count labels of name begin (0: the name has no more).
std::size_t LastLabels(std::string_view name, std::size_t count) {
    std::size_t start = name.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t dot = start == 0 ? std::string_view::npos : name.rfind('.', start - 1);
        if (dot == std::string_view::npos)
            return 0;
        start = dot;
    }
    return start + 1;
}

} // namespace

DomainGrouping::DomainGrouping(GroupBy by, CodePage codePage)
    : m_by(by), m_charset(codePage.Charset()) {
    if (m_by != GroupBy::Site)
        return;
    // The list the system keeps (newer than the one built in, as a rule).
    m_list = psl_latest(nullptr);
    m_ownsList = m_list != nullptr;
    if (!m_list)
        m_list = psl_builtin();
}

DomainGrouping::~DomainGrouping() {
    if (m_ownsList)
        psl_free(const_cast<psl_ctx_t*>(m_list));
}

std::string_view DomainGrouping::GroupOf(std::string_view name) const {
    if (m_by == GroupBy::Domain)
        return name;
    std::string_view base = name;
    if (!base.empty() && base.back() == '.')
        base.remove_suffix(1); // the root is no part of a name
    const std::size_t lastDot = base.rfind('.');
    // An address literal, a single label, a dotted number (no top-level domain is all
    // digits), an empty label: nothing the list can place.
    if (base.empty() || base.front() == '[' || lastDot == std::string_view::npos ||
        IsDigits(base.substr(lastDot + 1)) || base.front() == '.' ||
        base.find("..") != std::string_view::npos || lastDot + 1 == base.size())
        return name;
    if (m_by == GroupBy::Tld)
        return base.substr(lastDot + 1);
    return SiteOf(base);
}

std::string_view DomainGrouping::SiteOf(std::string_view name) const {
    // The list is looked up in lower case UTF-8; the group keeps the name's spelling.
    const std::string text(name);
    if (text.find('\0') != std::string::npos || !m_list)
        return name;
    PslText lower;
    std::string ascii;
    const char* lookup = nullptr;
    if (IsAscii(name)) {
        ascii = text;
        for (char& c : ascii)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        lookup = ascii.c_str();
    } else {
        const char* charset = m_charset.empty() ? "utf-8" : m_charset.c_str();
        if (psl_str_to_utf8lower(text.c_str(), charset, nullptr, &lower.text) != PSL_SUCCESS ||
            !lower.text)
            return name;
        lookup = lower.text;
    }
    const char* site = psl_registrable_domain(m_list, lookup);
    if (!site)
        return name; // a public suffix itself
    const std::size_t labels =
        1 + static_cast<std::size_t>(std::count(site, site + std::strlen(site), '.'));
    return name.substr(LastLabels(name, labels));
}

} // namespace tarnwick
