#include "platform/qt/OpenFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>
#include <utility>

namespace tarnwick {
namespace {

OpenFileHook g_hook; // touched on the user-interface thread only

// The detail view's column of file sizes.
constexpr int kSizeColumn = 1;

// The file dialog of the desktop where it has one (the platform theme's: the XDG portal, GTK,
// KDE). Where it has none, Qt's own widgets stand in, and those are made to fit the screen
// they open on, with a size column that shows every size whole. No Q_OBJECT: Qt hands a
// subclass with a meta-object of its own no platform dialog.
class FittingFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void showEvent(QShowEvent* event) override {
        // A platform dialog shows itself and keeps this widget off the screen.
        const bool widgets = !event->spontaneous() && !testAttribute(Qt::WA_DontShowOnScreen);
        if (widgets) {
            WidenSizeColumn();
            FitSize();
        }
        QFileDialog::showEvent(event); // places it over its owner
        if (widgets)
            KeepOnScreen();
    }

private:
    QRect Area() const {
        const QScreen* where = screen();
        return where ? where->availableGeometry() : QRect();
    }

    // The window frame it will get, as far as it can be known before it is on the screen: its
    // owner's, which the same window manager drew.
    QMargins Frame() const {
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (!owner || !owner->isVisible())
            return {};
        const QRect outer = owner->frameGeometry();
        const QRect inner = owner->geometry();
        return {inner.left() - outer.left(), inner.top() - outer.top(),
                outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    }

    void FitSize() {
        const QRect area = Area();
        if (area.isEmpty())
            return;
        const QSize most = area.size().shrunkBy(Frame());
        resize(size().boundedTo(most).expandedTo(minimumSizeHint()));
    }

    void KeepOnScreen() {
        const QRect area = Area();
        if (area.isEmpty())
            return;
        const QSize outer = size().grownBy(Frame());
        const int x = std::max(area.left(), std::min(pos().x(), area.right() + 1 - outer.width()));
        const int y = std::max(area.top(), std::min(pos().y(), area.bottom() + 1 - outer.height()));
        if (QPoint(x, y) != pos())
            move(x, y);
    }

    // Qt sizes the column for a short sample without the item's margins, so sizes such as
    // "50.01 MiB" were cut. It gets the width of the widest size in the model's own format.
    void WidenSizeColumn() {
        auto* view = findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        QStyleOptionViewItem item;
        item.initFrom(view);
        item.features = QStyleOptionViewItem::HasDisplay;
        item.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        int widest = 0;
        const QLocale locale = QLocale::system();
        // The widest number of each unit: 1023 bytes, then 1023.99... of KiB, MiB, ... PiB.
        for (int power = 10; power <= 60; power += 10) {
            item.text = locale.formattedDataSize((qint64(1) << power) - 1);
            widest = std::max(widest,
                              view->style()
                                  ->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), view)
                                  .width());
        }
        QHeaderView* header = view->header();
        if (header->sectionSize(kSizeColumn) < widest)
            header->resizeSection(kSizeColumn, widest);
    }
};

} // namespace

void SetOpenFileHookForTesting(OpenFileHook hook) {
    g_hook = std::move(hook);
}

QString GetOpenFileName(const OpenFileRequest& request) {
    FittingFileDialog dialog(request.owner);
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
