#include "OpenFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include <utility>

namespace tarnwick {
namespace {

OpenFileHook g_hook; // touched on the user-interface thread only

} // namespace

void SetOpenFileHookForTesting(OpenFileHook hook) {
    g_hook = std::move(hook);
}

QString GetOpenFileName(const OpenFileRequest& request) {
    QFileDialog dialog(request.owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(request.nameFilters);
    if (!request.startFile.isEmpty()) {
        const QFileInfo start(request.startFile);
        if (start.absoluteDir().exists()) {
            dialog.setDirectory(start.absoluteDir());
            if (start.isFile())
                dialog.selectFile(start.fileName());
        }
    }
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (g_hook) {
        const OpenFileHook hook = g_hook;
        return hook(dialog);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace tarnwick
