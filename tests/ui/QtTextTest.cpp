#include "QtText.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarnwick;

namespace {

class ScopedCharset {
public:
    explicit ScopedCharset(const char* charset) : m_previous(TextCharset()) {
        SelectTextCharset(charset);
    }
    ~ScopedCharset() { SelectTextCharset(m_previous); }

private:
    std::string m_previous;
};

TEST(QtTextTest, Utf8AndAsciiLocalesUseUtf8) {
    for (const char* charset : {"UTF-8", "utf8", "ANSI_X3.4-1968", ""}) {
        ScopedCharset scoped(charset);
        EXPECT_EQ(TextCharset(), "UTF-8") << charset;
        EXPECT_EQ(ToQString(CString("caf\xC3\xA9")), QStringLiteral("café"));
        EXPECT_EQ(FromQString(QStringLiteral("café")), CString("caf\xC3\xA9"));
    }
}

TEST(QtTextTest, DoubleByteTextRoundTrips) {
    ScopedCharset gbk("GBK");
    const CString bytes("ann@\xC4\xE3\xBA\xC3.example");
    const QString text = ToQString(bytes);
    EXPECT_EQ(text, QString::fromUtf8("ann@你好.example"));
    EXPECT_EQ(FromQString(text), bytes);
}

TEST(QtTextTest, WhatDoesNotConvertIsReplacedNotDropped) {
    ScopedCharset gbk("GBK");
    // A lone lead byte at the end is no character of the set.
    EXPECT_EQ(ToQString(CString("ab\x81")), QString::fromUtf8("ab\xEF\xBF\xBD"));
    // A character the set cannot hold becomes '?', the text around it stays.
    EXPECT_EQ(FromQString(QString::fromUtf8("a\xF0\x9F\x98\x80z")), CString("a?z"));
}

} // namespace
