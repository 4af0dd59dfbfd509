#include "platform/qt/QtText.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <initializer_list>
#include <string>
#include <string_view>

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

// The widget text of bytes: the characters given, each \xNN as the escape U+DC00 + NN.
QString Units(std::u16string_view units) {
    return QString(reinterpret_cast<const QChar*>(units.data()),
                   static_cast<qsizetype>(units.size()));
}

struct RoundTrip {
    std::string_view bytes;
    std::u16string_view shown;
};

void ExpectRoundTrips(const char* charset, std::initializer_list<RoundTrip> cases) {
    ScopedCharset scoped(charset);
    for (const RoundTrip& c : cases) {
        const CString bytes(c.bytes);
        const QString text = ToQString(bytes);
        EXPECT_EQ(text, Units(c.shown)) << charset << " " << testing::PrintToString(c.bytes);
        EXPECT_EQ(FromQString(text), bytes) << charset << " " << testing::PrintToString(c.bytes);
    }
}

TEST(QtTextTest, BytesUtf8CannotDecodeComeBackUnchanged) {
    ExpectRoundTrips("UTF-8",
                     {
                         {"caf\xC3\xA9", u"caf\u00E9"},
                         {"caf\xE9", u"caf\xDCE9"},               // a Latin-1 byte
                         {"\xEF\xBF\xBD", u"\uFFFD"},             // U+FFFD itself stays a character
                         {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"}, // a pair, not two escapes
                         {"\xE2\x82", u"\xDCE2\xDC82"},           // cut off at the end
                         {"\xE2\x82x\xF0\x9F\x98", u"\xDCE2\xDC82x\xDCF0\xDC9F\xDC98"},
                         {"\xC0\x80", u"\xDCC0\xDC80"},           // overlong NUL
                         {"\xC1\xBF", u"\xDCC1\xDCBF"},           // overlong
                         {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"}, // overlong '/'
                         {"\xF0\x80\x80\xAF", u"\xDCF0\xDC80\xDC80\xDCAF"},
                         {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"}, // a high surrogate, encoded
                         {"\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"}, // the escape U+DCE9, encoded
                         {"\xED\xA0\xBD\xED\xB8\x80", u"\xDCED\xDCA0\xDCBD\xDCED\xDCB8\xDC80"},
                         {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}, // past U+10FFFF
                         {"\xF8\x88\x80\x80\x80", u"\xDCF8\xDC88\xDC80\xDC80\xDC80"},
                         {"\xFF\xFE", u"\xDCFF\xDCFE"},
                     });
    // Every byte above ASCII alone, and between characters.
    ScopedCharset utf8("UTF-8");
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string alone(1, static_cast<char>(byte));
        const std::string between = "a" + alone + "\xC3\xA9";
        EXPECT_EQ(ToQString(CString(alone)), QString(QChar(0xDC00 + byte))) << byte;
        EXPECT_EQ(FromQString(ToQString(CString(alone))), CString(alone)) << byte;
        EXPECT_EQ(FromQString(ToQString(CString(between))), CString(between)) << byte;
    }
}

TEST(QtTextTest, BytesOtherSetsCannotDecodeComeBackUnchanged) {
    ExpectRoundTrips("GBK", {
                                {"ann@\xC4\xE3\xBA\xC3", u"ann@\u4F60\u597D"},
                                {"ab\x81", u"ab\xDC81"}, // a lone lead byte at the end
                                {"\x81 x", u"\xDC81 x"}, // a lead byte without its trail
                                {"\xFF\xC4\xE3", u"\xDCFF\u4F60"},
                            });
    // Two spellings of one character: the second would come back as the first.
    ExpectRoundTrips("CP932", {
                                  {"\xFA\x5C", u"\u7E8A"},
                                  {"\xED\x40", u"\xDCED@"},
                                  {"\x83\x41\xED\x40\x83\x41", u"\u30A2\xDCED@\u30A2"},
                              });
    ExpectRoundTrips("ISO-8859-7", {
                                       {"\xE1\xE2", u"\u03B1\u03B2"},
                                       {"\xAE", u"\xDCAE"}, // no character in this set
                                   });
    ExpectRoundTrips("ISO-8859-1", {{"caf\xE9", u"caf\u00E9"}});
}

TEST(QtTextTest, WhatTheSetCannotHoldBecomesAQuestionMark) {
    ScopedCharset gbk("GBK");
    // A character the set cannot hold becomes '?', the text around it stays.
    EXPECT_EQ(FromQString(QString::fromUtf8("a\xF0\x9F\x98\x80z")), CString("a?z"));
    // Lone surrogates that are no escape, in any set.
    for (const char* charset : {"GBK", "UTF-8"}) {
        ScopedCharset scoped(charset);
        EXPECT_EQ(FromQString(Units(u"a\xD800z\xDE00\xDBFF")), CString("a?z??")) << charset;
    }
}

TEST(QtTextTest, TheWidgetsKeepTheEscapes) {
    ScopedCharset utf8("UTF-8");
    const CString bytes("caf\xE9 \xED\xA0\x80 \xC3\xA9");
    QLineEdit line;
    line.setText(ToQString(bytes));
    EXPECT_EQ(FromQString(line.text()), bytes);
    QPlainTextEdit box;
    box.setPlainText(ToQString(bytes));
    EXPECT_EQ(FromQString(box.document()->toRawText()), bytes);
}

} // namespace
