/*
 * Drives the main dialog through its real widgets, with keys, clicks and the file dialog, and
 * checks the controls, status bar panes, recorded messages and files that result. The dialog reads
 * its settings and options while it opens, so a test writes the settings file or changes the
 * options before it calls Open. Closing the dialog writes the settings back, which lets a test
 * reopen it or compare the saved bytes. Jobs, mnemonics and the contact timer finish later in the
 * event loop, so their results are awaited instead of read at once.
 */
#include "DialogFixture.h"

#include "platform/qt/DialogUnits.h"
#include "res/ContactLines.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>

#include <algorithm>
#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

using TarnwickDlgTest = DialogFixture;

TEST_F(TarnwickDlgTest, OpensWithTheDefaultsWhenThereIsNoSettingsFile) {
    Open();
    EXPECT_EQ(dialog->GetCheck(IDC_RADIO_INCLUDE), BST_CHECKED);
    EXPECT_EQ(dialog->GetCheck(IDC_RADIO_EXCLUDE), BST_UNCHECKED);
    EXPECT_EQ(dialog->GetCheck(IDC_CHK_SAVE_SINGLE_FILE), BST_UNCHECKED);
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString());
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString());
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
    EXPECT_EQ(Pane(0), QStringLiteral("Ready"));
    EXPECT_EQ(Pane(1), QString());
    EXPECT_EQ(Pane(2), QString());
    // Other tests rely on this initial focus when they press Enter without choosing a widget
    // first.
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_START));
    EXPECT_FALSE(dialog->windowIcon().isNull());
    EXPECT_TRUE(messages.requests.empty());
    // Loading wrote nothing.
    EXPECT_FALSE(FileExists(folder.SettingsFile()));
}

TEST_F(TarnwickDlgTest, IsTheTemplateTwentyPixelsTallerForItsStatusBarAndCentred) {
    Open();
    const QSize client = dialog->TemplateClientSize();
    const DialogBaseUnits base = BaseUnitsOf(dialog->font());
    // The template measures 256 by 118 dialog units, and the pixels depend on the font. With base
    // units of 6 by 13, for example, the client area is 384 by 192 and the dialog with its bar 384
    // by 212.
    EXPECT_EQ(client, QSize(DialogUnitsToPixelsX(256, base), DialogUnitsToPixelsY(118, base)));
    EXPECT_EQ(dialog->size(), QSize(client.width(), client.height() + 20));
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    const StatusBar* bar = dialog->GetStatusBar();
    EXPECT_EQ(bar->geometry(), QRect(0, client.height(), client.width(), 20));
    EXPECT_EQ(bar->PaneCount(), 3);
    EXPECT_EQ(bar->PaneRect(0).width(), 60 + StatusBar::kPaneBorder);
    // The count pane: 100 pixels, or what the count of a list of 99,999,999 lines needs in
    // the dialog's font, from the start, so nothing of the count is cut.
    const int widestCount = bar->fontMetrics().horizontalAdvance("99999999/99999999 done");
    EXPECT_EQ(bar->PaneRect(1).width(), std::max(100, widestCount) + StatusBar::kPaneBorder);
    // A lower bound only, because the last pane takes whatever width the first two leave.
    EXPECT_GE(bar->PaneRect(2).width(), 90 + StatusBar::kPaneBorder);
    // QRect::right() is the last pixel inside the rectangle, hence one less than the width.
    EXPECT_EQ(bar->PaneRect(2).right(), client.width() - 1);
    // The controls keep their places above the bar.
    EXPECT_LE(Item(IDC_CHK_SAVE_SINGLE_FILE)->geometry().bottom(), client.height());

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = dialog->frameGeometry();
    // One pixel of slack, since QRect::center() rounds to whole pixels when a side has an even
    // length.
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
}

TEST_F(TarnwickDlgTest, TheContactLineRotatesStartingWithTheWebAddress) {
    TarnwickDlgOptions defaults;
    EXPECT_EQ(defaults.contactPeriod.count(), 8000);

    // Set before Open, which starts the timer with this period; at the default of eight seconds,
    // eleven ticks would take almost a minute and a half.
    options.contactPeriod = std::chrono::milliseconds(5);
    Open();
    EXPECT_EQ(dialog->GetContactTimer().interval(), 5);
    EXPECT_TRUE(dialog->GetContactTimer().isActive());
    // Connected after the dialog's own handler: sees the pane after every tick. On a slow
    // machine a tick may come before the connection; then the rotation goes on from there.
    const QString before = Pane(2);
    std::vector<QString> shown;
    QObject::connect(&dialog->GetContactTimer(), &QTimer::timeout,
                     [&] { shown.push_back(Pane(2)); });
    // Eleven ticks go through the five lines twice and one step further, so the wrap from the last
    // line to the first is seen at any starting point.
    ASSERT_TRUE(WaitFor([&] { return shown.size() >= 11; }));
    const auto lines = ContactLines();
    std::size_t first = 0; // the rotation starts with the web address
    // An empty pane means no tick has come yet. Otherwise the next tick shows the line after the
    // one found: if the pane held lines[2], first becomes 3, shown[0] must be lines[3] and
    // shown[2] wraps to lines[0]. No events run between reading the pane and connecting, so no
    // tick can slip in between.
    if (!before.isEmpty()) {
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
            return QString::fromStdString(line) == before;
        });
        ASSERT_NE(at, lines.end());
        first = static_cast<std::size_t>(at - lines.begin()) + 1;
    }
    for (std::size_t tick = 0; tick < 11; ++tick)
        EXPECT_EQ(shown[tick], QString::fromStdString(lines[(first + tick) % 5])) << tick;
    EXPECT_EQ(QString::fromStdString(lines[0]), QStringLiteral("www.brevalo.example"));
    EXPECT_EQ(QString::fromStdString(lines[4]), QStringLiteral("Skype: brevalo.support"));
}

TEST_F(TarnwickDlgTest, EscAndEnterNeverClose) {
    Open();
    QTest::keyClick(Item(IDC_FILE_PATH), Qt::Key_Escape);
    QTest::keyClick(Item(IDC_EDIT_FILTER), Qt::Key_Escape);
    QTest::keyClick(Item(IDC_FILE_PATH), Qt::Key_Return);
    QTest::keyClick(Item(IDC_CHK_SAVE_SINGLE_FILE), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    // Gives a close that was merely queued the chance to happen before the dialog is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    // Enter in the path edit is the OK command, which does nothing: Start was not clicked.
    EXPECT_TRUE(messages.requests.empty());
    // Closing saves the settings, so a missing file is further proof that the dialog did not
    // close.
    EXPECT_FALSE(FileExists(folder.SettingsFile()));
}

TEST_F(TarnwickDlgTest, EnterClicksTheFocusedButtonAndBreaksALineInTheFilter) {
    Open();
    // Start has the focus when the dialog opens; with an empty path it only complains.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(messages.Texts(),
              std::vector<QString>{QStringLiteral("please select mail list file to split!")});

    Item(IDC_EDIT_FILTER)->setFocus();
    QTest::keyClicks(Item(IDC_EDIT_FILTER), "alpha");
    QTest::keyClick(Item(IDC_EDIT_FILTER), Qt::Key_Return);
    QTest::keyClicks(Item(IDC_EDIT_FILTER), "beta");
    // The edit holds a plain line break; reading through the dialog gives it back as CR LF.
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString("alpha\r\nbeta"));
    EXPECT_TRUE(dialog->isVisible());
    // Still the one message from Start: Enter in the filter box did not click it a second time.
    EXPECT_EQ(messages.requests.size(), 1u);

    // Tab leaves the filter box instead of typing a tab.
    QTest::keyClick(Item(IDC_EDIT_FILTER), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Item(IDC_CHK_SAVE_SINGLE_FILE));
}

TEST_F(TarnwickDlgTest, AltSClicksStartAndAltTOnlyAWorkingStop) {
    Open();
    // A mnemonic clicks its button a moment later, as the button shows itself pressed.
    QTest::keyClick(Item(IDC_FILE_PATH), Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return messages.requests.size() == 1; }));
    EXPECT_EQ(messages.requests[0].text, QStringLiteral("please select mail list file to split!"));

    // Enabled, Alt+T stops (and disables Stop); disabled, it does nothing.
    dialog->EnableWindow(IDC_STOP, true);
    QTest::keyClick(Item(IDC_FILE_PATH), Qt::Key_T, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return !Enabled(IDC_STOP); }));
    // An Alt+letter that clicks nothing types nothing either.
    QTest::keyClick(Item(IDC_FILE_PATH), Qt::Key_T, Qt::AltModifier);
    QTest::keyClick(Item(IDC_EDIT_FILTER), Qt::Key_T, Qt::AltModifier);
    // Start's message doubles as a marker: once the second one arrives, the Alt+T presses sent
    // before it have had their time to act, and the checks below can trust that nothing happened.
    QTest::keyClick(Item(IDC_FILE_PATH), Qt::Key_S, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return messages.requests.size() == 2; }));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString());
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString());
    EXPECT_FALSE(dialog->IsJobActive());
    EXPECT_FALSE(Enabled(IDC_STOP));
}

TEST_F(TarnwickDlgTest, SettingsAreLoadedIntoTheWidgets) {
    WriteFile(folder.SettingsFile(), "[Tarnwick]\r\nRadioInclude=0\r\nRadioExclude=1\r\n"
                                     "ChkSaveSingleFile=1\r\nEditFilter=alpha#newline#beta\r\n");
    Open();
    // Read through Qt's own classes instead of the dialog's accessors, so a mistake that loading
    // and reading had in common would still show.
    auto* include = qobject_cast<QAbstractButton*>(Item(IDC_RADIO_INCLUDE));
    auto* exclude = qobject_cast<QAbstractButton*>(Item(IDC_RADIO_EXCLUDE));
    auto* single = qobject_cast<QAbstractButton*>(Item(IDC_CHK_SAVE_SINGLE_FILE));
    EXPECT_FALSE(include->isChecked());
    EXPECT_TRUE(exclude->isChecked());
    EXPECT_TRUE(single->isChecked());
    // The file stores a line break as #newline#; inside the widget it is a single line feed.
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(Item(IDC_EDIT_FILTER))->toPlainText(),
              QStringLiteral("alpha\nbeta"));
}

// Stored zeros are taken as they are. The default of a checked include button applies when there
// is no file, and does not come back here to repair the pair.
TEST_F(TarnwickDlgTest, AFileWithBothRadioKeysZeroLeavesNeitherChecked) {
    WriteFile(folder.SettingsFile(), "[Tarnwick]\nRadioInclude=0\nRadioExclude=0\n");
    Open();
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(Item(IDC_RADIO_INCLUDE))->isChecked());
    EXPECT_FALSE(qobject_cast<QAbstractButton*>(Item(IDC_RADIO_EXCLUDE))->isChecked());
}

TEST_F(TarnwickDlgTest, ClosingSavesWhatTheWidgetsHold) {
    Open();
    QTest::mouseClick(Item(IDC_RADIO_EXCLUDE), Qt::LeftButton);
    QTest::mouseClick(Item(IDC_CHK_SAVE_SINGLE_FILE), Qt::LeftButton);
    Item(IDC_EDIT_FILTER)->setFocus();
    QTest::keyClicks(Item(IDC_EDIT_FILTER), "alpha");
    QTest::keyClick(Item(IDC_EDIT_FILTER), Qt::Key_Return);
    QTest::keyClicks(Item(IDC_EDIT_FILTER), "beta");
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    // The contact timer must stop on close, or it would go on writing to the bar of a hidden
    // dialog.
    EXPECT_FALSE(dialog->GetContactTimer().isActive());

    const std::string saved = ReadFile(folder.SettingsFile());
    EXPECT_NE(saved.find("[Tarnwick]"), std::string::npos) << saved;
    // Each line is looked up by itself, so the test does not depend on their order or on the line
    // ends.
    for (const char* line : {"RadioInclude=0", "RadioExclude=1", "ChkSaveSingleFile=1",
                             "EditFilter=alpha#newline#beta"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in " << saved;

    // And the next dialog opens with them.
    dialog.reset();
    Open();
    EXPECT_EQ(dialog->GetCheck(IDC_RADIO_EXCLUDE), BST_CHECKED);
    EXPECT_EQ(dialog->GetCheck(IDC_RADIO_INCLUDE), BST_UNCHECKED);
    EXPECT_EQ(dialog->GetCheck(IDC_CHK_SAVE_SINGLE_FILE), BST_CHECKED);
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER), CString("alpha\r\nbeta"));
}

TEST_F(TarnwickDlgTest, BytesTheLocaleCannotShowSurviveLoadSplitAndSave) {
    // In a UTF-8 locale: a Latin-1 byte, and the encoding of a lone surrogate.
    const std::string settings =
        "[Tarnwick]\r\nRadioInclude=1\r\nRadioExclude=0\r\n"
        "ChkSaveSingleFile=0\r\nEditFilter=caf\xE9#newline#\xED\xA0\x80\r\n";
    // The whole file is compared after closing, so this text already has the key order, the CR LF
    // line ends and the spelling that a save produces.
    WriteFile(folder.SettingsFile(), settings);
    const std::string list = folder / "l\xE9st.txt";
    WriteFile(list, "ann@caf\xE9.example\r\nbob@cafe.example\r\ncarl@caf\xC3\xA9.example\r\n");
    Open();
    // Compared as raw bytes: a detour through QString that replaced invalid sequences would
    // already fail here, before any job runs.
    EXPECT_EQ(dialog->GetDlgItemText(IDC_EDIT_FILTER).Str(), "caf\xE9\r\n\xED\xA0\x80");
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(list));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH).Str(), list);

    // The list opens, and the item matches as the bytes it is: the UTF-8 é is another.
    Click(IDC_START);
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_TRUE(messages.requests.empty());
    // Of the three addresses only ann's has the byte E9 in its domain. Bob's has a plain e and
    // carl's the two bytes C3 A9, so neither gives a file, and the count pane ends at 1/3. The raw
    // byte also has to survive in the name of the result file.
    EXPECT_EQ(ReadFolder(folder.ResultFolder()),
              (Files{{"caf\xE9.example.txt", "ann@caf\xE9.example\r\n"}}));
    EXPECT_EQ(Pane(1), QStringLiteral("1/3 done"));

    dialog->close();
    EXPECT_EQ(ReadFile(folder.SettingsFile()), settings);
}

TEST_F(TarnwickDlgTest, BrowseAsksForAnExistingTextFile) {
    Open();
    // Starts with a mode the test does not expect, so the check below also fails if the callback
    // never runs.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    QString suffix;
    ScopedOpenFileAnswer answer([&](QFileDialog& fileDialog) {
        mode = fileDialog.fileMode();
        filters = fileDialog.nameFilters();
        suffix = fileDialog.defaultSuffix();
        EXPECT_EQ(fileDialog.parentWidget(), dialog.get());
        return QStringLiteral("/lists/chosen.txt");
    });
    Click(IDC_BROWSE);
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(filters,
              (QStringList{QStringLiteral("Text File(*.txt)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(suffix, QStringLiteral("txt"));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString("/lists/chosen.txt"));
}

TEST_F(TarnwickDlgTest, CancellingBrowseLeavesThePathAlone) {
    Open();
    // Put in first, because an empty box would look the same whether Browse left it alone or
    // cleared it.
    dialog->SetDlgItemText(IDC_FILE_PATH, "/lists/before.txt");
    {
        ScopedOpenFileAnswer cancel([](QFileDialog&) { return QString(); });
        Click(IDC_BROWSE);
    }
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString("/lists/before.txt"));
}

// Chooses the file `name` of `dir` in the real file dialog, as a person typing its name would.
void ChooseInBrowser(CTarnwickDlg& dialog, const std::string& dir, const QString& name) {
    // The click at the end blocks in the file dialog's own event loop, so the typing has to come
    // from a timer that is started before it.
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fileDialog)
            return;
        // Stopped before anything is typed, so that a later tick cannot enter the name again while
        // the dialog is accepting it.
        typist.stop();
        // Set before the name, which is given without a folder and is looked up in the current
        // directory.
        fileDialog->setDirectory(QString::fromStdString(dir));
        // The object name Qt gives the name box in its own file dialog; a native dialog would have
        // no such child.
        auto* edit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        // Called by name through the meta-object, because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(fileDialog, "accept");
    });
    typist.start(10);
    qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDC_BROWSE))->click();
}

TEST_F(TarnwickDlgTest, BrowseTakesAPathOfAnyLength) {
    // 285 bytes, past the 260 of the platform the program was first written for.
    const std::string dir = folder / std::string(200, 'd');
    std::filesystem::create_directory(dir);
    // What is left of the 285 bytes after the folder and one slash. If dir takes 221 bytes, the
    // name gets 63: 59 times n and the four of ".txt". The two checks below make sure that at
    // least one n remains and that the name keeps within the 255 bytes Linux file systems commonly
    // allow.
    const std::size_t nameLength = 285 - dir.size() - 1;
    ASSERT_GT(nameLength, 4u);
    ASSERT_LE(nameLength, 255u);
    const std::string name = std::string(nameLength - 4, 'n') + ".txt";
    const std::string path = dir + "/" + name;
    ASSERT_EQ(path.size(), 285u);
    WriteFile(path, "ann@alpha.example\n");
    Open();
    dialog->SetDlgItemText(IDC_FILE_PATH, "/lists/before.txt");
    ChooseInBrowser(*dialog, dir, QString::fromStdString(name));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH).Str(), path);
    EXPECT_TRUE(messages.requests.empty());
}

TEST_F(TarnwickDlgTest, ATypedNameWithoutExtensionGetsTxt) {
    // The file must exist under its full name, since Browse accepts existing files only; typing
    // "list" finds it through the default suffix.
    WriteFile(folder / "list.txt", "ann@alpha.example\n");
    Open();
    ChooseInBrowser(*dialog, folder.Dir().Path().string(), QStringLiteral("list"));
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FILE_PATH), CString(folder / "list.txt"));
}

} // namespace
