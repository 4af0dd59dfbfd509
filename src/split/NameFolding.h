// When two output names are one file: equal after decoding them from the code page's
// character set and applying Unicode simple case folding (as a case-insensitive file
// system compares names). Bytes that do not decode stay bytes of their own and match
// only themselves. Names made only of ASCII bytes fold their letters without decoding.
#pragma once

#include "platform/CodePage.h"

#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace tarnwick {

class NameFolding {
public:
    // A code page without a character set's name (or one ICU does not know) folds ASCII
    // letters only, and those only where they are characters of their own.
    explicit NameFolding(CodePage codePage);
    ~NameFolding();
    NameFolding(NameFolding&&) noexcept;
    NameFolding& operator=(NameFolding&&) noexcept;

    // The key two names share exactly when they are one file: the folded text in UTF-8,
    // each byte that did not decode as 0xFF and itself (0xFF is never part of UTF-8).
    std::string Key(std::string_view name);

private:
    struct CloseConverter {
        void operator()(UConverter* converter) const;
    };

    void OpenConverter();

    CodePage m_codePage;
    bool m_opened = false;
    std::unique_ptr<UConverter, CloseConverter> m_converter;
    std::u16string m_text; // the decoded name, reused
};

// True when every byte of text is ASCII.
bool IsAscii(std::string_view text);

} // namespace tarnwick
