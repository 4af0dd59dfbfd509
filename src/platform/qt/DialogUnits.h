// Dialog units: the template's measure, a quarter of the dialog font's average character
// width across and an eighth of its character height down, so a dialog grows with its font.
#pragma once

#include <QFont>
#include <QRect>

namespace tarnwick {

struct DialogTemplate;

// The template's font: its face at its point size, or the system's sans-serif face at that
// size where the face is not installed.
QFont DialogFont(const DialogTemplate& dialog);

struct DialogBaseUnits {
    int x = 0; // average width of the letters A-Z and a-z, rounded, in pixels
    int y = 0; // character height in pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Template rectangles to pixels: position and size each rounded to the nearest pixel.
QRect DialogUnitsToPixels(const QRect& units, const DialogBaseUnits& base);
int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base);
int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base);

} // namespace tarnwick
