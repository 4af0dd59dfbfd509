#include "DialogFixture.h"
#include "support/LockHolder.h"
#include "support/WholeRecords.h"

#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// A named pipe as the list: the job reads exactly what the test feeds it, when it feeds it.
class FifoFeeder {
public:
    explicit FifoFeeder(std::string path) : m_path(std::move(path)) {
        if (::mkfifo(m_path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        // Opening for writing waits for the reader, which is the job.
        m_opener = std::thread([this] {
            m_fd = ::open(m_path.c_str(), O_WRONLY);
            m_opened = true;
        });
    }
    ~FifoFeeder() {
        if (!m_opened) {
            // Nobody opened the pipe for reading: do it, so the opener can finish.
            const int reader = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
            m_opener.join();
            ::close(reader);
        } else {
            m_opener.join();
        }
        Close();
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

    const std::string& Path() const { return m_path; }
    bool WaitOpened() {
        return WaitFor([this] { return m_opened.load(); });
    }
    void Write(std::string_view bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void Close() {
        if (m_fd >= 0 && m_opened)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    std::thread m_opener;
    std::atomic<bool> m_opened{false};
    int m_fd = -1;
};

// Whether a descriptor of this process is open on path.
bool OpenedByThisProcess(const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path)
            return true;
    }
    return false;
}

struct SplitCommandsTest : DialogFixture {
    void StartWith(const std::string& path, const char* filter = "") {
        dialog->SetDlgItemText(IDC_FILE_PATH, CString(path));
        dialog->SetDlgItemText(IDC_EDIT_FILTER, filter);
        Click(IDC_START);
    }
    std::string Output(const char* name) const { return ReadFile(folder.ResultFolder() + name); }
};

TEST_F(SplitCommandsTest, StartWithAnEmptyPathOnlyComplains) {
    Open();
    Click(IDC_START);
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].text, QStringLiteral("please select mail list file to split!"));
    EXPECT_EQ(messages.requests[0].caption, QStringLiteral("Tarnwick"));
    EXPECT_EQ(messages.requests[0].owner, dialog.get());
    EXPECT_FALSE(dialog->IsJobActive());
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
    EXPECT_EQ(Pane(0), QStringLiteral("Ready"));
    EXPECT_FALSE(FileExists(folder.ResultFolder()));
}

TEST_F(SplitCommandsTest, AWholeSplitThroughTheDialog) {
    WriteFile(folder / "list.txt", "ann@alpha.example\r\nbob@beta.example\r\nno address\r\n"
                                   "carl@alpha.example\r\n");
    Open();
    StartWith(folder / "list.txt", "alpha");
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Output("alpha.example.txt"), "ann@alpha.example\r\ncarl@alpha.example\r\n");
    EXPECT_EQ(ListFolder(folder.ResultFolder()), std::vector<std::string>{"alpha.example.txt"});
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_EQ(Pane(1), QStringLiteral("2/3 done"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
    EXPECT_TRUE(messages.requests.empty());

    // The next job appends, and shows the old count until it counts a line of its own.
    StartWith(folder / "list.txt", "beta");
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Output("beta.example.txt"), "bob@beta.example\r\n");
    EXPECT_EQ(Pane(1), QStringLiteral("1/3 done"));
}

// Stop ends a job that waits for more of its list (a quiet pipe): at once, not at the
// next line the writer sends; a line the writer has only begun is no line of the list.
TEST_F(SplitCommandsTest, StopEndsAWaitForMoreOfTheList) {
    FifoFeeder list(folder / "list.txt");
    Open();
    StartWith(list.Path());
    ASSERT_TRUE(list.WaitOpened());
    list.Write("a1@alpha.example\nb2@beta.example\nc3@alpha.example\nd4@delta.exa");
    ASSERT_TRUE(WaitFor([&] { return Pane(1) == QStringLiteral("3/3 done"); }));
    // Running: the job waits for more of the list.
    EXPECT_EQ(Pane(0), QStringLiteral("Splitting"));
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_TRUE(Enabled(IDC_STOP));

    Click(IDC_STOP);
    ASSERT_TRUE(WaitForJobEnd()) << "Stop did not end a wait for the list";
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_EQ(Pane(1), QStringLiteral("3/3 done"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
    EXPECT_EQ(Output("alpha.example.txt"), "a1@alpha.example\r\nc3@alpha.example\r\n");
    EXPECT_FALSE(FileExists(folder.ResultFolder() + "delta.exa.txt"));
}

// A FIFO that no program writes to yet: the job waits for its writer, and Stop ends that
// wait too.
TEST_F(SplitCommandsTest, StopEndsAWaitForAListsWriter) {
    const std::string fifo = folder / "list.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Open();
    StartWith(fifo);
    // The job has the FIFO open (it does not wait for a writer to open it).
    ASSERT_TRUE(WaitFor([&] { return OpenedByThisProcess(fifo); }));
    Click(IDC_STOP);
    ASSERT_TRUE(WaitForJobEnd()) << "Stop did not end a wait for the list's writer";
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_TRUE(messages.requests.empty());
}

// Stop reaches a worker that waits for a file another program keeps locked: the wait
// ends, that record is not written, and the job ends.
TEST_F(SplitCommandsTest, StopEndsAWaitForAFileAnotherProgramHasLocked) {
    std::filesystem::create_directories(folder.ResultFolder());
    // Released at the end of this test at the latest, so a worker stuck in the wait
    // could still end before the dialog goes.
    LockHolder holder(folder.ResultFolder() + "held.example.txt");
    FifoFeeder list(folder / "list.txt");
    Open();
    StartWith(list.Path());
    ASSERT_TRUE(list.WaitOpened());
    list.Write("a1@free.example\n");
    ASSERT_TRUE(WaitFor([&] { return Pane(1) == QStringLiteral("1/1 done"); }));
    // The job reads this line while it runs or after Stop; either way it must wait for
    // the lock, and Stop must end that wait.
    list.Write("b2@held.example\n");
    Click(IDC_STOP);
    ASSERT_TRUE(WaitForJobEnd()) << "the worker still waits for the lock";
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_EQ(Pane(1), QStringLiteral("2/2 done"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_EQ(Output("free.example.txt"), "a1@free.example\r\n");
    EXPECT_EQ(Output("held.example.txt"), "");
    EXPECT_TRUE(messages.requests.empty());
}

// The message comes after the job has ended and before Start is enabled again: the dialog
// still shows the job as running while it is up.
TEST_F(SplitCommandsTest, AMissingListIsReportedBeforeStartIsEnabledAgain) {
    Open();
    const std::string missing = folder / "missing.txt";
    bool checked = false;
    messages.onMessage = [&](const MessageBoxRequest&) {
        EXPECT_EQ(Pane(0), QStringLiteral("Splitting"));
        EXPECT_FALSE(Enabled(IDC_START));
        EXPECT_TRUE(Enabled(IDC_STOP));
        checked = true;
    };
    StartWith(missing);
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_TRUE(checked);
    EXPECT_EQ(messages.requests[0].text,
              QString::fromStdString("Open file \"" + missing + "\" failed"));
    EXPECT_EQ(messages.requests[0].caption, QStringLiteral("Tarnwick"));
    EXPECT_EQ(messages.requests[0].owner, dialog.get());
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
    EXPECT_TRUE(FileExists(folder.ResultFolder()));
}

// A file named Result where the folder belongs would take no record: the user is told
// which folder and why before the list is read, and the job ends as for a missing list.
TEST_F(SplitCommandsTest, AnOutputFolderThatCannotBeUsedIsReportedBeforeReading) {
    Open();
    std::string result = folder.ResultFolder();
    result.pop_back();
    WriteFile(result, "in the way");
    WriteFile(folder / "list.txt", "ann@alpha.example\r\nbob@beta.example\r\n");
    StartWith(folder / "list.txt");
    ASSERT_TRUE(WaitForJobEnd());
    ASSERT_EQ(messages.requests.size(), 1u);
    EXPECT_EQ(messages.requests[0].text,
              QString::fromStdString("Open folder \"" + folder.ResultFolder() +
                                     "\" failed: " + std::strerror(ENOTDIR)));
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_NE(Pane(1), QStringLiteral("2/2 done"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
    EXPECT_EQ(ReadFile(result), "in the way");
}

TEST_F(SplitCommandsTest, TheWorkersMessageBoxIsModalOverTheDialog) {
    SetMessageBoxHookForTesting({});
    Open();
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    bool startEnabled = true;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        watcher.stop();
        parent = box->parentWidget();
        modality = box->windowModality();
        icon = box->icon();
        caption = box->windowTitle();
        startEnabled = Enabled(IDC_START);
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start(5);
    StartWith(folder / "missing.txt");
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(parent, dialog.get());
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(caption, QStringLiteral("Tarnwick"));
    EXPECT_FALSE(startEnabled);
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
}

// Start shows the job running before it returns, so a second click finds Start disabled.
TEST_F(SplitCommandsTest, ADoubleStartRunsOneJob) {
    WriteFile(folder / "list.txt", "ann@alpha.example\nbob@beta.example\n");
    Open();
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(folder / "list.txt"));
    Click(IDC_START);
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_TRUE(Enabled(IDC_STOP));
    EXPECT_EQ(Pane(0), QStringLiteral("Splitting"));
    Click(IDC_START);
    ASSERT_TRUE(WaitForJobEnd());
    EXPECT_EQ(Output("alpha.example.txt"), "ann@alpha.example\r\n");
    EXPECT_EQ(Output("beta.example.txt"), "bob@beta.example\r\n");
}

// Start is enabled again only once the job is over: a click the moment it is starts the
// next job at once, which then shows itself running.
TEST_F(SplitCommandsTest, StartTheMomentItIsEnabledAgainRunsTheNextJob) {
    WriteFile(folder / "list.txt", "ann@alpha.example\n");
    Open();
    dialog->SetDlgItemText(IDC_FILE_PATH, CString(folder / "list.txt"));
    int jobsEnded = 0;
    struct Clicker : QObject {
        std::function<void()> onEnabled;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::EnabledChange &&
                static_cast<QWidget*>(watched)->isEnabled())
                onEnabled();
            return false;
        }
    } clicker;
    clicker.onEnabled = [&] {
        if (++jobsEnded == 1) {
            EXPECT_FALSE(dialog->IsJobActive());
            Click(IDC_START);
            EXPECT_TRUE(Enabled(IDC_STOP));
            EXPECT_EQ(Pane(0), QStringLiteral("Splitting"));
        }
    };
    Item(IDC_START)->installEventFilter(&clicker);
    Click(IDC_START);
    ASSERT_TRUE(WaitFor([&] { return jobsEnded == 2 && !dialog->IsJobActive(); }));
    Item(IDC_START)->removeEventFilter(&clicker);
    EXPECT_EQ(Output("alpha.example.txt"), "ann@alpha.example\r\nann@alpha.example\r\n");
    EXPECT_EQ(Pane(0), QStringLiteral("Stopped"));
    EXPECT_TRUE(Enabled(IDC_START));
    EXPECT_FALSE(Enabled(IDC_STOP));
}

TEST_F(SplitCommandsTest, ClosingDuringAJobSavesTheSettingsAndLeavesWholeRecords) {
    std::string list;
    for (int i = 0; i < 200000; ++i)
        list += "u" + std::to_string(i) + "@d" + std::to_string(i % 20) + ".example\n";
    WriteFile(folder / "list.txt", list);
    Open();
    StartWith(folder / "list.txt");
    ASSERT_TRUE(WaitFor([&] { return !Pane(1).isEmpty(); }));
    dialog->close();
    dialog.reset(); // stops the job and waits for it: the files are read after it

    EXPECT_TRUE(FileExists(folder.SettingsFile()));
    const WholeRecordCheck check = CheckWholeRecords(folder.ResultFolder(), LinesOf(list));
    EXPECT_TRUE(check.Sound()) << check.fault;
    EXPECT_GT(check.records, 0u);
    EXPECT_LE(check.records, 200000u);
}

// Closing the window while the job waits for more of its list ends that wait: the job
// ends with the window, nothing is left behind waiting for a writer that never comes.
TEST_F(SplitCommandsTest, ClosingWhileTheJobWaitsForItsListEndsTheJob) {
    FifoFeeder list(folder / "list.txt");
    Open();
    StartWith(list.Path());
    ASSERT_TRUE(list.WaitOpened());
    list.Write("a1@alpha.example\n");
    ASSERT_TRUE(WaitFor([&] { return Pane(1) == QStringLiteral("1/1 done"); }));
    // The job now sits in a read that nothing will answer while the dialog goes.
    dialog->close();
    dialog.reset(); // returns once the job has ended: a job left waiting would hang here
    EXPECT_TRUE(FileExists(folder.SettingsFile()));
    EXPECT_EQ(Output("alpha.example.txt"), "a1@alpha.example\r\n");
}

TEST_F(SplitCommandsTest, ClosingWhileTheWorkersMessageIsOpenDoesNotHang) {
    SetMessageBoxHookForTesting({});
    Open();
    bool sawBox = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            return;
        closer.stop();
        sawBox = true;
        dialog->close();
    });
    closer.start(5);
    StartWith(folder / "missing.txt");
    ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
    dialog.reset();
    EXPECT_TRUE(sawBox);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(FileExists(folder.SettingsFile()));
}

} // namespace
