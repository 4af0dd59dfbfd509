// The dialog as assistive technology sees it through Qt's accessibility interfaces: every edit
// box named by its label, the status bar with its panes as labelled children, and each shown
// change of a pane told as it is shown. scripts/check-accessibility.sh checks the same on a
// real accessibility bus (a slow test).
#include "DialogFixture.h"
#include "platform/qt/AccessibilityEvents.h"
#include "platform/qt/TemplateDialog.h"

#include <QAccessible>
#include <QThread>

#include <array>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Records every accessibility event the program sends while it lives: for each, the object,
// the event type, the object's name at that moment and whether it came on the user-interface
// thread. (Qt itself passes events on only to a platform's accessibility bridge, which the
// offscreen platform has not.)
class RecordedAccessibilityEvents {
public:
    struct Event {
        QObject* object;
        QAccessible::Event type;
        QString name;
        bool onUiThread;
    };

    RecordedAccessibilityEvents() {
        SetAccessibilityEventHookForTesting([this](QAccessibleEvent& event) {
            QAccessibleInterface* iface = event.accessibleInterface();
            events.push_back({event.object(), event.type(),
                              iface ? iface->text(QAccessible::Name) : QString(),
                              QThread::currentThread() == qApp->thread()});
        });
    }
    ~RecordedAccessibilityEvents() { SetAccessibilityEventHookForTesting({}); }
    RecordedAccessibilityEvents(const RecordedAccessibilityEvents&) = delete;
    RecordedAccessibilityEvents& operator=(const RecordedAccessibilityEvents&) = delete;

    // The names object was given by its name changes, oldest first.
    std::vector<std::string> NamesOf(const QObject* object) const {
        std::vector<std::string> names;
        for (const Event& event : events)
            if (event.object == object && event.type == QAccessible::NameChanged)
                names.push_back(event.name.toStdString());
        return names;
    }

    std::vector<Event> events;
};

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

using AccessibilityTest = DialogFixture;

TEST_F(AccessibilityTest, EveryEditBoxIsNamedByItsLabel) {
    Open();
    struct Row {
        int id;
        const char* name;
    };
    for (const Row row : {Row{IDC_FILE_PATH, "File To Split:"}, Row{IDC_EDIT_FILTER, "Filter"}}) {
        QAccessibleInterface* edit = Accessible(Item(row.id));
        ASSERT_NE(edit, nullptr) << row.name;
        EXPECT_EQ(edit->role(), QAccessible::EditableText) << row.name;
        EXPECT_EQ(edit->text(QAccessible::Name), QString::fromUtf8(row.name));
    }
    // The path box's label is tied to it, so a screen reader can go from one to the other.
    const auto labels = Accessible(Item(IDC_FILE_PATH))->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->text(QAccessible::Name), QStringLiteral("File To Split:"));

    // Walked from the window, as a screen reader meets them: no edit box without a name.
    QAccessibleInterface* window = Accessible(dialog.get());
    int edits = 0;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        if (child->role() != QAccessible::EditableText)
            continue;
        ++edits;
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty()) << "child " << i;
    }
    EXPECT_EQ(edits, 2);
}

TEST(TemplateLabelTest, AnEditTakesTheTextOfTheLabelBeforeItWithoutTheMnemonic) {
    const DialogTemplate form{"Labels", "MS Sans Serif", 9, 200, 100, 0x90CA00C0u, 0};
    const std::array<ControlTemplate, 8> controls{{
        {ControlKind::StaticText, IDC_STATIC, "&Name:", 4, 4, 40, 8, 0x50020000u},
        {ControlKind::Edit, 101, "", 50, 4, 100, 12, 0x50810080u},
        {ControlKind::GroupBox, IDC_STATIC, "Salt && &Pepper", 4, 20, 150, 40, 0x50000007u},
        {ControlKind::Edit, 102, "", 8, 30, 100, 12, 0x50A110C4u},
        {ControlKind::GroupBox, IDC_STATIC, "", 4, 60, 150, 20, 0x50000007u},
        {ControlKind::Edit, 103, "", 8, 64, 100, 12, 0x50810080u},
        {ControlKind::PushButton, 104, "&Go", 160, 4, 30, 14, 0x50010000u},
        {ControlKind::Edit, 105, "", 160, 30, 30, 12, 0x50810080u},
    }};
    TemplateDialog dialog(form, controls);
    struct Row {
        int id;
        const char* name;
    };
    const Row rows[] = {
        {101, "Name:"},
        {102, "Salt & Pepper"},
        {103, ""}, // a frame without a title names nothing
        {105, ""}, // a button is no label
    };
    for (const Row& row : rows)
        EXPECT_EQ(Accessible(dialog.GetDlgItem(row.id))->text(QAccessible::Name),
                  QString::fromUtf8(row.name))
            << row.id;
}

TEST_F(AccessibilityTest, TheStatusPanesAreLabelledChildrenOfAStatusBar) {
    Open();
    auto* bar = const_cast<StatusBar*>(dialog->GetStatusBar());
    QAccessibleInterface* barIface = Accessible(bar);
    ASSERT_NE(barIface, nullptr);
    EXPECT_EQ(barIface->role(), QAccessible::StatusBar);
    EXPECT_GE(Accessible(dialog.get())->indexOfChild(barIface), 0);
    ASSERT_EQ(barIface->childCount(), 3);
    const char* descriptions[] = {"Status", "Count", "Contact"};
    for (int pane = 0; pane < 3; ++pane) {
        QAccessibleInterface* child = barIface->child(pane);
        EXPECT_EQ(child->role(), QAccessible::StaticText) << pane;
        EXPECT_EQ(child->text(QAccessible::Description), QString::fromUtf8(descriptions[pane]));
        // A label reads what it shows, where it shows it.
        EXPECT_EQ(child->text(QAccessible::Name), bar->PaneText(pane)) << pane;
        EXPECT_EQ(child->rect(), QRect(bar->mapToGlobal(bar->PaneRect(pane).topLeft()),
                                       bar->PaneRect(pane).size()))
            << pane;
    }
    EXPECT_EQ(barIface->child(0)->text(QAccessible::Name), QStringLiteral("Ready"));
}

TEST_F(AccessibilityTest, TheStateAndCountOfASplitReachAssistiveTechnology) {
    WriteFile(folder / "list.txt", "ann@alpha.example\r\nbob@beta.example\r\n");
    Open();
    RecordedAccessibilityEvents recorded;
    QAccessibleInterface* barIface = Accessible(const_cast<StatusBar*>(dialog->GetStatusBar()));
    QObject* state = barIface->child(0)->object();
    QObject* count = barIface->child(1)->object();
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(folder / "list.txt"));
    Click(IDC_START);
    ASSERT_TRUE(WaitForJobEnd());
    // A job this short may end before "Splitting" is shown; its end is shown, and told.
    const std::vector<std::string> states = recorded.NamesOf(state);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "Stopped");
    const std::vector<std::string> counts = recorded.NamesOf(count);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), "2/2 done");
    for (const auto& event : recorded.events)
        EXPECT_TRUE(event.onUiThread);
}

TEST(StatusBarAccessibilityTest, AWorkersTextsAreToldAsTheyAreShownNotAsTheyAreSet) {
    UiThreadDispatcher dispatcher;
    QWidget window;
    auto* bar = new StatusBar(dispatcher, {{60, false}, {100, false}, {90, true}}, &window);
    bar->setGeometry(0, 0, 400, StatusBar::kHeight);
    RecordedAccessibilityEvents recorded;
    QObject* pane = Accessible(bar)->child(1)->object();

    // On the user-interface thread a text is shown, and told, at once.
    bar->SetPaneText(1, "0/0 done");
    EXPECT_EQ(recorded.NamesOf(pane), std::vector<std::string>{"0/0 done"});

    // A worker's texts: while no show runs, none is told; the show tells the newest.
    bar->SetShowInterval(std::chrono::hours(1));
    std::thread worker([bar] {
        for (int i = 1; i <= 1000; ++i)
            bar->SetPaneText(1, CString::Format("%d/%d done", i, i));
    });
    worker.join();
    EXPECT_EQ(recorded.NamesOf(pane).size(), 1u);
    bar->ShowPendingTexts();
    EXPECT_EQ(recorded.NamesOf(pane), (std::vector<std::string>{"0/0 done", "1000/1000 done"}));
    // The same text again is no change.
    bar->SetPaneText(1, "1000/1000 done");
    EXPECT_EQ(recorded.NamesOf(pane).size(), 2u);
    for (const auto& event : recorded.events)
        EXPECT_TRUE(event.onUiThread);
}

} // namespace
