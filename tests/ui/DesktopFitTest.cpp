// The desktop program as a Linux desktop user meets it: a list named on the command line
// (see DesktopCommandLineTest) or dropped on the window, the open-file dialog's folder and filters,
// where the results go, the arrow keys in the dialog's groups, filter texts kept whole, Qt's own
// texts translated.
#include "DialogFixture.h"
#include "platform/qt/QtTranslations.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTranslator>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

using DesktopFitTest = DialogFixture;

TEST_F(DesktopFitTest, AListNamedOnTheCommandLineFillsThePathEdit) {
    WriteFile(folder.SettingsFile(), "[Tarnwick]\r\nEditFilter=kept\r\n");
    options.initialPath = CString(folder / "list.txt");
    Open();
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "list.txt"));
    // The settings load as always.
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString("kept"));
}

// Sends a whole drag and drop of mime onto target; whether the drop was taken.
bool DropOn(QWidget* target, QMimeData& mime) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QMimeData* FileDrag(const std::vector<std::string>& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    mime->setUrls(urls);
    return mime;
}

TEST_F(DesktopFitTest, AFileDroppedOnTheWindowOrAnEditFillsThePathEdit) {
    WriteFile(folder / "one.txt", "ann@alpha.example\r\n");
    WriteFile(folder / "two.txt", "bob@beta.example\r\n");
    Open();
    auto* filter = qobject_cast<QPlainTextEdit*>(Item(IDC_EDIT_FILTER));
    std::unique_ptr<QMimeData> one(FileDrag({folder / "one.txt"}));
    EXPECT_TRUE(DropOn(dialog.get(), *one));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "one.txt"));

    // On the filter box it is the list too, not text for the filter.
    std::unique_ptr<QMimeData> two(FileDrag({folder / "two.txt"}));
    EXPECT_TRUE(DropOn(filter->viewport(), *two));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "two.txt"));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString());
    EXPECT_TRUE(DropOn(Item(IDC_FILE_PATH), *one));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "one.txt"));

    // Two files, a folder or a remote address are no list.
    std::unique_ptr<QMimeData> both(FileDrag({folder / "one.txt", folder / "two.txt"}));
    EXPECT_FALSE(DropOn(dialog.get(), *both));
    std::unique_ptr<QMimeData> dir(FileDrag({folder.Dir().Path().string()}));
    EXPECT_FALSE(DropOn(dialog.get(), *dir));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/list.txt"))});
    EXPECT_FALSE(DropOn(dialog.get(), remote));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "one.txt"));
}

TEST_F(DesktopFitTest, NoDropWhileAJobRuns) {
    // A FIFO as the list keeps the job reading until the test lets it end.
    const std::string fifo = folder / "list.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> writer{-1};
    std::thread opener([&] { writer = ::open(fifo.c_str(), O_WRONLY); });
    WriteFile(folder / "other.txt", "x@y\r\n");
    Open();
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(fifo));
    Click(IDC_START);
    ASSERT_TRUE(WaitFor([&] { return writer.load() >= 0; }));
    ASSERT_TRUE(dialog->IsJobActive());
    std::unique_ptr<QMimeData> other(FileDrag({folder / "other.txt"}));
    EXPECT_FALSE(DropOn(dialog.get(), *other));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(fifo));
    ::close(writer);
    opener.join();
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_TRUE(DropOn(dialog.get(), *other));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "other.txt"));
}

TEST_F(DesktopFitTest, BrowseStartsInTheFolderOfThePathInTheEdit) {
    WriteFile(folder / "list.txt", "x\n");
    Open();
    QString directory;
    QStringList selected;
    ScopedOpenFileAnswer answer([&](QFileDialog& fileDialog) {
        directory = fileDialog.directory().absolutePath();
        selected = fileDialog.selectedFiles();
        return QString();
    });
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(folder / "list.txt"));
    Click(IDC_BROWSE);
    EXPECT_EQ(directory.toStdString(), folder.Dir().Path().string());
    EXPECT_EQ(selected, QStringList{QString::fromStdString(folder / "list.txt")});
    // A file that is gone: still its folder.
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(folder / "gone.txt"));
    Click(IDC_BROWSE);
    EXPECT_EQ(directory.toStdString(), folder.Dir().Path().string());
}

TEST_F(DesktopFitTest, BrowseLeavesTheDesktopsOwnFileDialogToQt) {
    Open();
    bool nativeRuledOut = true;
    QString className;
    ScopedOpenFileAnswer answer([&](QFileDialog& fileDialog) {
        nativeRuledOut = fileDialog.testOption(QFileDialog::DontUseNativeDialog);
        // Qt offers the platform's dialog only to a QFileDialog without a meta-object of its own.
        className = QString::fromLatin1(fileDialog.metaObject()->className());
        return QString();
    });
    Click(IDC_BROWSE);
    EXPECT_FALSE(nativeRuledOut);
    EXPECT_EQ(className, QStringLiteral("QFileDialog"));
}

TEST_F(DesktopFitTest, TheStateAndCountPanesSayWhereResultsGoAndOpenIt) {
    std::vector<QUrl> opened;
    options.openFolder = [&](const QUrl& url) { opened.push_back(url); };
    Open();
    const StatusBar* bar = dialog->GetStatusBar();
    const QString result = QString::fromStdString(folder.ResultFolder());
    EXPECT_EQ(bar->PaneToolTip(0), result);
    EXPECT_EQ(bar->PaneToolTip(1), result);
    EXPECT_EQ(bar->PaneToolTip(2), QString());
    auto* widget = const_cast<StatusBar*>(bar);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, bar->PaneRect(2).center());
    EXPECT_TRUE(opened.empty());
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, bar->PaneRect(0).center());
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, bar->PaneRect(1).center());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(result));
    // It is there to be opened, even before the first split.
    EXPECT_TRUE(FileExists(folder.ResultFolder()));
}

TEST_F(DesktopFitTest, ArrowKeysMoveWithinAGroupAndCheckTheRadioButtonTheyReach) {
    Open();
    auto* include = qobject_cast<QRadioButton*>(Item(IDC_RADIO_INCLUDE));
    auto* exclude = qobject_cast<QRadioButton*>(Item(IDC_RADIO_EXCLUDE));
    ASSERT_TRUE(include->isChecked());
    auto key = [](int k) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(k)); };

    // From the check box, Up reaches Exclude and checks it.
    Item(IDC_CHK_SAVE_SINGLE_FILE)->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), exclude);
    EXPECT_TRUE(exclude->isChecked());
    EXPECT_FALSE(include->isChecked());
    // Left reaches Include; the filter box before it uses the arrow keys itself.
    key(Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), include);
    EXPECT_TRUE(include->isChecked());
    EXPECT_FALSE(exclude->isChecked());
    key(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_EDIT_FILTER));
    key(Qt::Key_Up); // inside the filter box: it stays there
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_EDIT_FILTER));

    // Down from Exclude goes past the check box and wraps to the group's first control
    // that can take the focus, the path edit; the label before it cannot.
    exclude->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_CHK_SAVE_SINGLE_FILE));
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(Item(IDC_CHK_SAVE_SINGLE_FILE))->isChecked());
    key(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_FILE_PATH));
    // Browse, then back up: the check box, past the end of the group.
    Item(IDC_BROWSE)->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_EDIT_FILTER));

    // Start and Stop form the first group; a disabled Stop is passed over.
    Item(IDC_START)->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_START));
    dialog->EnableWindow(IDC_STOP, true);
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_STOP));
    key(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_START));
}

TEST_F(DesktopFitTest, ALoneCrOrLfInAFilterItemSurvivesTheFilterBox) {
    WriteFile(folder.SettingsFile(), "[Tarnwick]\r\nEditFilter=a\x10rb#newline#c\x10nd\r\n");
    Open();
    auto* filter = qobject_cast<QPlainTextEdit*>(Item(IDC_EDIT_FILTER));
    // Two lines on screen, each a whole item, the lone bytes shown as their pictures.
    EXPECT_EQ(filter->toPlainText(), QString::fromUtf8("a\u240Db\nc\u240Ad"));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString("a\rb\r\nc\nd"));
    dialog->close();
    EXPECT_NE(ReadFile(folder.SettingsFile()).find("EditFilter=a\x10rb#newline#c\x10nd\r\n"),
              std::string::npos);
}

TEST_F(DesktopFitTest, AThousandByteFilterSurvivesACloseAndAStart) {
    std::string items;
    for (int i = 0; items.size() < 1000; ++i)
        items += "item" + std::to_string(i) + "@example.org\r\n";
    Open();
    dialog->SetDlgItemText(IDC_EDIT_FILTER, CString(items));
    dialog->close();
    dialog.reset();
    Open();
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER).Str(), items);
}

TEST(QtTranslationsTest, QtsOwnTextsFollowTheLocale) {
    QTranslator* german = InstallQtTranslations(*QCoreApplication::instance(), QLocale("de_DE"));
    ASSERT_NE(german, nullptr) << "qtbase_de.qm missing: install qt6-translations-l10n";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    QCoreApplication::removeTranslator(german);
    delete german;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

} // namespace

namespace {

// `cmake --install` lays a prefix out like this; the marker makes it an installed copy.
// The program runs from prefix/bin with HOME pointing elsewhere, both put back afterwards.
class InstalledCopy {
public:
    InstalledCopy() {
        std::filesystem::create_directories(prefix / "bin");
        std::filesystem::create_directories(prefix / "share/tarnwick");
        WriteFile(prefix / "share/tarnwick/installed-copy", "marker\n");
        if (const char* old = std::getenv("HOME"))
            m_oldHome = old;
        ::setenv("HOME", home.Path().c_str(), 1);
        SetModulePathForTesting(CString(prefix / "bin/Tarnwick"));
    }
    ~InstalledCopy() {
        SetModulePathForTesting({});
        ::setenv("HOME", m_oldHome.c_str(), 1);
    }
    InstalledCopy(const InstalledCopy&) = delete;
    InstalledCopy& operator=(const InstalledCopy&) = delete;

    TempDir prefix;
    TempDir home;

private:
    std::string m_oldHome;
};

TEST(InstalledCopyTest, ASplitAndASaveWriteNothingIntoThePrefixAlsoAsRoot) {
    InstalledCopy copy;
    WriteFile(copy.home / "list.txt", "ann@alpha.example\r\n");
    // Root, or any user who owns the prefix, could write there: only the marker stops it.
    ASSERT_EQ(::access((copy.prefix / "bin").c_str(), W_OK), 0);
    {
        RecordedMessages messages;
        CTarnwickDlg dialog;
        dialog.show();
        dialog.SetDlgItemText(IDC_FILE_PATH, CString(copy.home / "list.txt"));
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_START))->click();
        EXPECT_TRUE(WaitFor([&] { return !dialog.IsJobActive(); }));
        dialog.close();
        EXPECT_TRUE(messages.requests.empty());
    }
    EXPECT_TRUE(ListFolder(copy.prefix / "bin").empty());
    EXPECT_EQ(ListFolder(copy.prefix / "share/tarnwick"),
              std::vector<std::string>{"installed-copy"});
    EXPECT_EQ(ReadFile(copy.home / "Tarnwick/Result/alpha.example.txt"), "ann@alpha.example\r\n");
    EXPECT_TRUE(FileExists(copy.home / "Tarnwick/Setting.ini"));
}

TEST(InstalledCopyTest, TheHomeFolderGetsTarnwickOnlyWhenSomethingIsWrittenThere) {
    const struct {
        const char* action;
        std::function<void(CTarnwickDlg&, const std::string& list)> run;
        const char* made; // within the home folder
    } cases[] = {
        {"close", [](CTarnwickDlg& dialog, const std::string&) { dialog.close(); },
         "Tarnwick/Setting.ini"},
        {"Start",
         [](CTarnwickDlg& dialog, const std::string& list) {
             dialog.SetDlgItemText(IDC_FILE_PATH, CString(list));
             qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_START))->click();
             EXPECT_TRUE(WaitFor([&] { return !dialog.IsJobActive(); }));
         },
         "Tarnwick/Result/alpha.example.txt"},
        {"double-click on the state",
         [](CTarnwickDlg& dialog, const std::string&) {
             auto* bar = const_cast<StatusBar*>(dialog.GetStatusBar());
             QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, bar->PaneRect(0).center());
         },
         "Tarnwick/Result"},
    };
    for (const auto& c : cases) {
        InstalledCopy copy;
        TempDir lists;
        WriteFile(lists / "list.txt", "ann@alpha.example\r\n");
        RecordedMessages messages;
        TarnwickDlgOptions options;
        options.openFolder = [](const QUrl&) {};
        CTarnwickDlg dialog(nullptr, options);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, kWaitMs));
        // Up and showing where results would go, but nothing written yet.
        EXPECT_TRUE(ListFolder(copy.home.Path().string()).empty()) << c.action;
        c.run(dialog, lists / "list.txt");
        EXPECT_TRUE(FileExists(copy.home / c.made)) << c.action;
        EXPECT_TRUE(messages.requests.empty()) << c.action;
    }
}

} // namespace
