// CTarnwickDlg: the program's one window. The template's controls, a three-pane status bar
// below them, the contact line that changes every few seconds, and the commands that choose
// a list, start a split on a worker thread and stop it.
#pragma once

#include "CString.h"
#include "TemplateDialog.h"

#include <QIcon>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

class QMimeData;

namespace tarnwick {

class DialogSplitHost;
class StatusBar;

struct TarnwickDlgOptions {
    // Period of timer 1, which rotates the contact line.
    std::chrono::milliseconds contactPeriod{8000};
    // How long the end of the dialog waits for a job that is still running; a job stuck
    // longer (a read from a pipe that says nothing) is left to end with the process.
    std::chrono::milliseconds closeGrace{5000};
    // The Help command (F1); the dialog has none of its own and passes it on.
    std::function<void(QWidget* pMainWnd)> onHelp;
    // Called on a worker thread as its very last step, also after the dialog has gone;
    // lets a test see a job that was left behind end.
    std::function<void()> onWorkerExit;
    // A list to put into the path edit once the settings are loaded (the command line's).
    CString initialPath;
    // Shows a folder in the file manager; empty means the desktop's (QDesktopServices).
    std::function<void(const QUrl& folder)> openFolder;
};

class CTarnwickDlg : public TemplateDialog {
public:
    static constexpr int kContactTimerId = 1;

    explicit CTarnwickDlg(QWidget* pParent = nullptr, TarnwickDlgOptions options = {});
    ~CTarnwickDlg() override;

    // Runs the dialog until it is closed, then waits for a job that is still running.
    // Always 0.
    int DoModal();

    // Any thread; from the worker it only stores the text (see StatusBar).
    void SetStatusText(int nPane, const CString& text);

    const StatusBar* GetStatusBar() const { return m_wndStatusBar; }
    bool GetRunningFlag() const { return m_bRunning.load(); }
    // A worker thread exists that has not yet been waited for.
    bool IsJobActive() const { return m_pJobHost != nullptr; }
    QTimer& GetContactTimer() { return m_timer; }

    void setVisible(bool visible) override;

protected:
    virtual bool OnInitDialog();
    // The OK and Cancel commands (Enter and Esc) never end the dialog.
    virtual void OnOK() {}
    virtual void OnCancel() {}
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // A file dropped from a file manager, on the window or on an edit box, fills the path
    // edit while no job runs.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The folder a split writes into, absolute, with its closing '/'.
    static CString OutputFolder();
    void OpenOutputFolder();
    // The one local file a drag carries, or empty when it carries anything else.
    static QString DroppedFile(const QMimeData* data);
    // Handles a drag event of any kind; true when it carried a file.
    bool HandleFileDrag(QEvent* event);

    void CreateStatusBar();
    void OnTimer();
    void OnClose();
    void OnHelp();
    void OnBrowse();
    void OnStart();
    void OnStop();

    void LaunchJob();
    void OnJobFinished();
    // Detaches the job's host and waits for its worker while serving its calls.
    void EndJob();

    QIcon m_hIcon;
    StatusBar* m_wndStatusBar = nullptr; // a child widget, made by CreateStatusBar
    std::atomic<bool> m_bRunning{false};

    TarnwickDlgOptions m_options;
    QTimer m_timer;
    int m_nContactIndex = -1; // the contact line shown last
    bool m_bInitialised = false;
    bool m_bClosing = false;

    // The current job: its host (shared with the worker) and its thread. One at a time.
    std::shared_ptr<DialogSplitHost> m_pJobHost;
    std::thread m_worker;
    std::stop_source m_jobStop;   // the current job's: Stop and closing the window request it
    bool m_bStartPending = false; // Start came while the job was in its end steps
};

} // namespace tarnwick
