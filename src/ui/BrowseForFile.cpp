#include "ui/BrowseForFile.h"

#include "platform/qt/OpenFileDialog.h"
#include "platform/qt/QtText.h"

namespace tarnwick {

CString BrowseForFile(QWidget* pOwner, const CString& currentPath) {
    const QStringList filters{QStringLiteral("Text File(*.txt)"), QStringLiteral("All files (*)")};
    const QString chosen =
        GetOpenFileName({pOwner, filters, QStringLiteral("txt"), ToQString(currentPath)});
    // Any length: the path box and the job take what the file system takes.
    return FromQString(chosen);
}

} // namespace tarnwick
