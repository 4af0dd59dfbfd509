// Qt's own file dialog, where the desktop has none, on a screen too small for its usual size
// (1280x800 at a scale factor of 2, see SmallScreenEnvironment): it fits, its Cancel button can
// be reached, and its size column shows sizes whole. Where a platform theme has a file dialog
// of its own (GTK's), Browser gets that one.
#include "DialogFixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLayout>
#include <QLibraryInfo>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// A file of that many bytes that takes no room on the disk.
void WriteSparseFile(const std::string& path, off_t size) {
    WriteFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

// What the open-file dialog looked like once it showed its folder with every size.
struct SeenDialog {
    bool seen = false;
    QRect frame;
    QRect cancel; // on the screen
    int sizeColumn = 0;
    int widestSize = 0; // what the column's sizes need
};

// Opens the dialog with Browser and looks at it once its folder of `files` files is loaded.
SeenDialog LookAtBrowser(CTarnwickDlg& dialog, int files) {
    SeenDialog seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fileDialog || !fileDialog->isVisible())
            return;
        auto* view = fileDialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        const QModelIndex root = view->rootIndex();
        if (view->model()->rowCount(root) != files)
            return;
        for (int row = 0; row < files; ++row)
            if (view->model()->index(row, 1, root).data().toString().isEmpty())
                return;
        look.stop();
        seen.seen = true;
        seen.frame = fileDialog->frameGeometry();
        auto* buttons = fileDialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr)
            seen.cancel = QRect(cancel->mapToGlobal(QPoint(0, 0)), cancel->size());
        seen.sizeColumn = view->header()->sectionSize(1);
        seen.widestSize = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(1);
        fileDialog->reject();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] {
        if (auto* open = QApplication::activeModalWidget())
            open->close();
    });
    look.start(10);
    giveUp.start(kWaitMs);
    qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_BROWSE))->click();
    return seen;
}

struct SmallScreenTest : DialogFixture {
    // On an X server without a window manager no window becomes active: shown is enough.
    void OpenShown() {
        dialog = std::make_unique<CTarnwickDlg>(nullptr, options);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), kWaitMs));
    }
};

TEST_F(SmallScreenTest, QtsOwnFileDialogFitsTheScreenAndShowsSizesWhole) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LE(area.height(), 400) << "meant for 1280x800 at a scale factor of 2";
    WriteFile(folder / "list.txt", "ann@alpha.example\r\n");
    WriteSparseFile(folder / "fifty.txt", 52'438'000);                    // 50.01 MiB
    WriteSparseFile(folder / "nearly-a-gib.txt", 1024 * 1024 * 1024 - 1); // 1,024.00 MiB
    OpenShown();
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(folder / "list.txt"));
    const SeenDialog seen = LookAtBrowser(*dialog, 3);
    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(area.contains(seen.frame))
        << "screen " << area.width() << "x" << area.height() << ", dialog " << seen.frame.width()
        << "x" << seen.frame.height() << " at " << seen.frame.x() << "," << seen.frame.y();
    EXPECT_FALSE(seen.cancel.isEmpty());
    EXPECT_TRUE(area.contains(seen.cancel));
    EXPECT_GE(seen.sizeColumn, seen.widestSize);
}

TEST_F(SmallScreenTest, TheDesktopsOwnDialogIsUsedWhereThePlatformThemeHasOne) {
    const QString theme = qEnvironmentVariable("TARNWICK_TEST_PLATFORM_THEME");
    if (theme.isEmpty())
        GTEST_SKIP() << "no platform theme asked for (TARNWICK_TEST_PLATFORM_THEME=gtk3)";
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platformthemes/libq%1.so").arg(theme);
    if (!std::filesystem::exists(plugin.toStdString()))
        GTEST_SKIP() << plugin.toStdString() << " is missing (qt6-gtk-platformtheme)";
    OpenShown();
    bool qtsOwnWidgets = true;
    ScopedOpenFileAnswer answer([&](QFileDialog& fileDialog) {
        // Qt builds its own widgets only where no platform dialog will be shown.
        qtsOwnWidgets = fileDialog.layout() != nullptr;
        return QString();
    });
    Click(IDC_BROWSE);
    EXPECT_FALSE(qtsOwnWidgets);
}

} // namespace
