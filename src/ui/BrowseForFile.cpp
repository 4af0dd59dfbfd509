#include "BrowseForFile.h"

#include "OpenFileDialog.h"
#include "QtText.h"

namespace tarnwick {
namespace {

// The chosen path has to fit a buffer of this many bytes, its closing NUL included; a longer
// one fails like a cancelled request.
constexpr int kPathBufferSize = 256;

} // namespace

CString BrowseForFile(QWidget* pOwner, const CString& currentPath) {
    const QStringList filters{QStringLiteral("Text File(*.txt)"), QStringLiteral("All files (*)")};
    const QString chosen =
        GetOpenFileName({pOwner, filters, QStringLiteral("txt"), ToQString(currentPath)});
    const CString path = FromQString(chosen);
    return path.GetLength() < kPathBufferSize ? path : CString();
}

} // namespace tarnwick
