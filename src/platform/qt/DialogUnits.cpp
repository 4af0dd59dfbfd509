/*
 * Sizes a dialog from its template: DialogFont picks the font, BaseUnitsOf measures it, and the
 * conversions scale template units by that measure, so the base must come from the font the dialog
 * shows.
 */
#include "platform/qt/DialogUnits.h"

#include "platform/DialogTemplate.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QString>

namespace tarnwick {
namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    // Widened first, so the product cannot overflow int. With c positive, 7 * 6 / 4 gives (42 + 2)
    // / 4 = 11, and -42 gives -11.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

} // namespace

QFont DialogFont(const DialogTemplate& dialog) {
    const QString face = QString::fromLatin1(dialog.fontFace);
    QFont font;
    if (QFontDatabase::hasFamily(face)) {
        font = QFont(face);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    }
    // Set for both branches, because the system font brings its own size, weight and slant.
    font.setPointSize(dialog.fontPointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Width / 26 is twice the average of the 52 letters, so adding 1 before halving rounds it: 338
    // gives 13, then 7.
    return {(width / 26 + 1) / 2, metrics.height()};
}

int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base) {
    return MulDiv(units, base.x, 4);
}

int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base) {
    return MulDiv(units, base.y, 8);
}

// Adjoining edges may differ by a pixel: with base.x 7, x 2 and width 2 give 4 + 4, but x 4 gives
// 7.
QRect DialogUnitsToPixels(const QRect& units, const DialogBaseUnits& base) {
    // Position and size are mapped each by itself, as dialog templates always were.
    return QRect(DialogUnitsToPixelsX(units.x(), base), DialogUnitsToPixelsY(units.y(), base),
                 DialogUnitsToPixelsX(units.width(), base),
                 DialogUnitsToPixelsY(units.height(), base));
}

} // namespace tarnwick
