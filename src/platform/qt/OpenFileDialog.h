// The open-file request: one file that must exist, chosen in the desktop's own file dialog
// where it has one (GNOME's, KDE's, the XDG portal's), else in Qt's, fitted to the screen. Qt
// adds the default extension either way. Tests preset the answer instead of waiting for a
// person.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace tarnwick {

struct OpenFileRequest {
    QWidget* owner = nullptr;
    QStringList nameFilters; // "Description(*.ext)", the first one chosen
    QString defaultSuffix;   // added to a typed name that has no extension
    QString startFile;       // where the dialog starts: this file's folder, when it is there
};

// The full path of the chosen file, or an empty string when the user cancelled.
QString GetOpenFileName(const OpenFileRequest& request);

// While a hook is set, GetOpenFileName builds the dialog as usual and hands it to the hook
// instead of showing it; the hook's result is the answer (empty for cancel).
using OpenFileHook = std::function<QString(QFileDialog&)>;
void SetOpenFileHookForTesting(OpenFileHook hook);

} // namespace tarnwick
