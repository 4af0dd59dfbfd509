#include "CodePage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <clocale>
#include <langinfo.h>
#include <string>

namespace tarnwick {
namespace {

struct LeadByteTable {
    std::array<bool, 256> lead{};
    bool any = false;
};

LeadByteTable MakeTable(int codePage) {
    LeadByteTable table;
    auto mark = [&table](int first, int last) {
        for (int b = first; b <= last; ++b)
            table.lead[static_cast<std::size_t>(b)] = true;
        table.any = true;
    };
    switch (codePage) {
    case 932: // Shift-JIS
        mark(0x81, 0x9F);
        mark(0xE0, 0xFC);
        break;
    case 936: // GBK / GB2312 / GB18030
    case 949: // UHC / EUC-KR
    case 950: // Big5
        mark(0x81, 0xFE);
        break;
    default:
        break;
    }
    return table;
}

const LeadByteTable kTables[] = {MakeTable(0), MakeTable(932), MakeTable(936), MakeTable(949),
                                 MakeTable(950)};

int TableIndex(int codePage) {
    switch (codePage) {
    case 932:
        return 1;
    case 936:
        return 2;
    case 949:
        return 3;
    case 950:
        return 4;
    default:
        return 0;
    }
}

// Written once at start (or by a test before any worker runs); relaxed reads suffice.
std::atomic<int> g_codePage{kSingleByteCodePage};
std::atomic<const LeadByteTable*> g_table{&kTables[0]};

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

int SelectAnsiCodePageFromLocale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    const int codePage = CodePageForCharset(codeset ? codeset : "");
    SetAnsiCodePage(codePage);
    return codePage;
}

void SetAnsiCodePage(int codePage) {
    const int index = TableIndex(codePage);
    g_codePage.store(index == 0 ? kSingleByteCodePage : codePage, std::memory_order_relaxed);
    g_table.store(&kTables[index], std::memory_order_release);
}

int GetAnsiCodePage() { return g_codePage.load(std::memory_order_relaxed); }

bool IsMultiByteCodePage() { return g_table.load(std::memory_order_acquire)->any; }

bool IsLeadByte(unsigned char byte) {
    return g_table.load(std::memory_order_acquire)->lead[byte];
}

} // namespace tarnwick
