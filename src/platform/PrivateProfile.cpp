#include "platform/PrivateProfile.h"

#include "platform/AtomicFile.h"
#include "platform/CharacterWalk.h"
#include "platform/CodePage.h"
#include "platform/IniText.h"

#include <algorithm>

namespace tarnwick {
namespace {

// The text as a C string would carry it: up to its first zero byte.
std::string_view UpToZero(const CString& text) {
    const std::string_view bytes = text.View();
    return bytes.substr(0, bytes.find('\0'));
}

// The longest run of whole characters from the start that fits maxBytes.
std::string_view CutToWholeCharacters(std::string_view text, std::size_t maxBytes,
                                      CodePage codePage) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = NextCharacter(text, end, LastLeadByte::StandsAlone, codePage);
        if (next > maxBytes)
            break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace

CString GetPrivateProfileString(const CString& section, const CString& key,
                                const CString& defaultValue, int bufferSize,
                                const CString& filePath) {
    if (bufferSize <= 0)
        return {};
    const CodePage codePage = AnsiCodePage();
    std::string value(UpToZero(defaultValue));
    std::string text;
    if (ReadWholeFile(std::string(UpToZero(filePath)), text) == FileReadStatus::Read) {
        if (std::optional<std::string> found =
                FindIniValue(text, UpToZero(section), UpToZero(key), codePage))
            value = std::move(*found);
    }
    value.resize(std::min(value.size(), value.find('\0')));
    return CString(CutToWholeCharacters(value, static_cast<std::size_t>(bufferSize) - 1, codePage));
}

bool WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& filePath) {
    const std::string_view sectionName = UpToZero(section);
    const std::string_view keyName = UpToZero(key);
    const CodePage codePage = AnsiCodePage();
    if (!IsStorableSectionName(sectionName, codePage) || !IsStorableKeyName(keyName))
        return false;
    const std::string path(UpToZero(filePath));
    std::string text;
    // A file that is there but unreadable must not be replaced by one holding this key only.
    if (ReadWholeFile(path, text) == FileReadStatus::Failed)
        return false;
    const std::string updated = SetIniValue(text, sectionName, keyName, UpToZero(value), codePage);
    if (updated == text)
        return true;
    return WriteFileAtomically(path, updated);
}

} // namespace tarnwick
