// Times a split started through the main dialog with Alt+S against the same split by
// tarnwick-split (one record per write in both), each run into a fresh output folder, and
// checks that both leave the same files. Usage: bench_dialog_split LIST [RUNS]
// Offscreen unless QT_QPA_PLATFORM says otherwise; bench/gui/real-window.sh runs it in a real
// window on an X server with a window manager, where TARNWICK_BENCH_XDOTOOL=1 sends Alt+S
// through the server. TARNWICK_BENCH_SHOW_MS sets the status bar's show interval (0: every
// turn of the event loop, as before the bar kept the screen's pace). A dialog run is timed
// from the moment Alt+S reaches the program (xdotool's own start-up is not the program's) to
// the job's end, with the user-interface thread in an event loop as in the program, not
// polling with sleeps that would hold up every call of the worker.
#include "platform/ModulePath.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/StatusBar.h"
#include "res/MainDialogTemplate.h"
#include "ui/TarnwickDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

fs::path FreshFolder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Name and size of every output file, to compare the two runs.
std::map<std::string, std::uintmax_t> Listing(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.file_size();
    return files;
}

struct Timing {
    double wall = 0;   // seconds
    double cpu = 0;    // user + system seconds of all threads
    double worker = 0; // of those, the split's worker thread
};

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Alt+S as the X server delivers it from the keyboard; returns xdotool's process, still
// running, for Reap.
pid_t PressAltSThroughTheServer() {
    const char* argv[] = {"xdotool", "key", "--clearmodifiers", "alt+s", nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("xdotool");
        std::exit(1);
    }
    return pid;
}

void Reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// When Alt+S first reaches the program (as a shortcut override or a key press).
class KeyArrival : public QObject {
public:
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!at &&
            (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_S && (key->modifiers() & Qt::AltModifier))
                at = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop, as the program does, until done() holds (looked at every few ms).
void ServeUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(std::chrono::milliseconds(5));
    if (!done())
        loop.exec();
}

// Writes back what earlier runs left dirty and lets the removals of their folders settle, so
// that work never lands on whichever run comes next.
void Settle() {
    ::sync();
}

Timing DialogRun(const std::string& list, const fs::path& folder) {
    Settle();
    SetModulePathForTesting(CString((folder / "Tarnwick").string()));
    CTarnwickDlg dialog(nullptr, TarnwickDlgOptions{});
    dialog.show(); // makes the status bar
    if (const QByteArray show = qgetenv("TARNWICK_BENCH_SHOW_MS"); !show.isEmpty())
        const_cast<StatusBar*>(dialog.GetStatusBar())
            ->SetShowInterval(std::chrono::milliseconds(show.toInt()));
    // A window manager that has just started may take a while to hand out the focus.
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog, 30000)) {
        std::fprintf(stderr, "the dialog did not become the active window\n");
        std::exit(1);
    }
    dialog.SetDlgItemText(IDC_FILE_PATH, CString(list));
    dialog.GetDlgItem(IDC_START)->setFocus();
    const bool throughServer = qgetenv("TARNWICK_BENCH_XDOTOOL") == "1";
    KeyArrival arrival;
    qApp->installEventFilter(&arrival);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    rusage uiBefore{};
    ::getrusage(RUSAGE_THREAD, &uiBefore);
    const Clock::time_point sent = Clock::now();
    pid_t xdotool = 0;
    if (throughServer)
        xdotool = PressAltSThroughTheServer();
    else
        QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier);
    // The key may still be on its way: the job is over when it has said so and is gone.
    ServeUntil([&] {
        return dialog.GetStatusBar()->PaneText(0) == QStringLiteral("Stopped") &&
               !dialog.IsJobActive();
    });
    const Clock::time_point end = Clock::now();
    qApp->removeEventFilter(&arrival);
    if (xdotool)
        Reap(xdotool);
    const double seconds = std::chrono::duration<double>(end - arrival.at.value_or(sent)).count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    rusage uiAfter{};
    ::getrusage(RUSAGE_THREAD, &uiAfter);
    // The job's thread is gone by now: what the process spent beyond this thread was its.
    const double workerCpu =
        CpuSeconds(after) - CpuSeconds(before) - (CpuSeconds(uiAfter) - CpuSeconds(uiBefore));
    dialog.close();
    SetModulePathForTesting(CString());
    return {seconds, CpuSeconds(after) - CpuSeconds(before), workerCpu};
}

Timing CliRun(const std::string& list, const fs::path& folder) {
    Settle();
    const std::string output = (folder / "Result").string();
    std::vector<std::string> args{TARNWICK_SPLIT, "-o", output, list};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "tarnwick-split failed\n");
        std::exit(1);
    }
    return {seconds, CpuSeconds(usage)};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dialog_split LIST [RUNS]\n");
        return 2;
    }
    const std::string list = fs::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    SetMessageBoxHookForTesting([](const MessageBoxRequest& request) {
        std::fprintf(stderr, "message: %s\n", request.text.toLocal8Bit().constData());
    });

    std::vector<double> dialogTimes;
    std::vector<double> cliTimes;
    for (int run = 1; run <= runs; ++run) {
        // Alternate which goes first, so neither always finds a warm cache.
        const fs::path dialogFolder = FreshFolder("tarnwick-bench-dialog");
        const fs::path cliFolder = FreshFolder("tarnwick-bench-cli");
        Timing dialog;
        Timing cli;
        if (run % 2) {
            dialog = DialogRun(list, dialogFolder);
            cli = CliRun(list, cliFolder);
        } else {
            cli = CliRun(list, cliFolder);
            dialog = DialogRun(list, dialogFolder);
        }
        const bool same = Listing(dialogFolder / "Result") == Listing(cliFolder / "Result");
        std::printf("run %d: dialog %.3f s (cpu %.3f s, worker %.3f s), tarnwick-split %.3f s "
                    "(cpu %.3f s), ratio %.3f%s\n",
                    run, dialog.wall, dialog.cpu, dialog.worker, cli.wall, cli.cpu,
                    dialog.wall / cli.wall, same ? "" : "  OUTPUTS DIFFER");
        std::fflush(stdout);
        dialogTimes.push_back(dialog.wall);
        cliTimes.push_back(cli.wall);
        fs::remove_all(dialogFolder);
        fs::remove_all(cliFolder);
        if (!same)
            return 1;
    }
    std::printf("median: dialog %.3f s, tarnwick-split %.3f s, ratio %.3f\n", Median(dialogTimes),
                Median(cliTimes), Median(dialogTimes) / Median(cliTimes));
    return 0;
}
