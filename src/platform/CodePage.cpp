/*
 * Maps character set names to code page numbers and keeps the process's choice in two atomics.
 * SelectAnsiCodePageFromLocale gets the locale's name, ForCharset makes a value of it, and
 * SetAnsiCodePage stores it for AnsiCodePage to rebuild. Number and name are stored one after the
 * other, not as a pair, so the selection must come before any worker reads it.
 */
#include "platform/CodePage.h"

#include <atomic>
#include <cctype>
#include <clocale>
#include <langinfo.h>
#include <mutex>
#include <set>
#include <string>

namespace tarnwick {
namespace {

// Written at start (or by a test before any worker runs); relaxed reads suffice.
std::atomic<int> g_codePage{kSingleByteCodePage};
std::atomic<const char*> g_charset{""};

// Character set names live as long as the process: a code page holds a pointer to one.
const char* SharedCharsetName(std::string_view charset) {
    static std::mutex mutex;
    // Set nodes stay put when others are added, and no name is removed, so a pointer handed out
    // remains valid after the lock is released.
    static std::set<std::string, std::less<>> names;
    const std::lock_guard lock(mutex);
    auto found = names.find(charset);
    if (found == names.end())
        found = names.emplace(charset).first;
    return found->c_str();
}

// Drops punctuation and case, so Shift_JIS and shift-jis both become SHIFTJIS, which gives 932.
std::string Normalise(std::string_view charset) {
    std::string out;
    for (char c : charset) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

} // namespace

int CodePageForCharset(std::string_view charset) {
    const std::string name = Normalise(charset);
    if (name == "SJIS" || name == "SHIFTJIS" || name == "CP932" || name == "WINDOWS31J")
        return 932;
    if (name == "GBK" || name == "GB2312" || name == "GB18030" || name == "CP936" ||
        name == "EUCCN")
        return 936;
    if (name == "UHC" || name == "EUCKR" || name == "CP949")
        return 949;
    if (name == "BIG5" || name == "BIG5HKSCS" || name == "CP950")
        return 950;
    return kSingleByteCodePage;
}

CodePage CodePage::ForCharset(std::string_view charset) {
    CodePage codePage(CodePageForCharset(charset));
    codePage.m_charset = SharedCharsetName(charset);
    return codePage;
}

CodePage SelectAnsiCodePageFromLocale() {
    // nl_langinfo answers for the current locale, so this call has to come first.
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    const CodePage codePage = CodePage::ForCharset(codeset ? codeset : "");
    SetAnsiCodePage(codePage);
    return codePage;
}

void SetAnsiCodePage(CodePage codePage) {
    g_codePage.store(codePage.Number(), std::memory_order_relaxed);
    g_charset.store(SharedCharsetName(codePage.Charset()), std::memory_order_relaxed);
}

CodePage AnsiCodePage() {
    // A stored name wins and its number is worked out again; the stored number counts only when
    // the name is empty.
    const std::string_view charset = g_charset.load(std::memory_order_relaxed);
    return charset.empty() ? CodePage(g_codePage.load(std::memory_order_relaxed))
                           : CodePage::ForCharset(charset);
}

} // namespace tarnwick
