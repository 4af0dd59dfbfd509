// Qt's own texts (file dialog, message-box buttons) in the user's language, from the
// translations that come with Qt. The program's own texts are not translated.
#pragma once

#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace tarnwick {

// Loads qtbase_<language>.qm for locale from Qt's translations folder and installs it in
// application, which owns it. Null when Qt has no translation for it (English needs none).
QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale);

} // namespace tarnwick
