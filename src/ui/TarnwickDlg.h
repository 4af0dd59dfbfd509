// CTarnwickDlg: the program's one window. The template's controls, a three-pane status bar
// below them, the contact line that changes every few seconds, and the commands that choose
// a list, start a split on a worker thread and stop it. The dialog reads its controls into
// the job's request when Start is pressed; the job's thread reaches the dialog only through
// the count pane's stored text and one queued call at its end, and the dialog waits for
// that thread before its widgets go.
#pragma once

#include "platform/CString.h"
#include "platform/qt/TemplateDialog.h"
#include "split/SplitJob.h"

#include <QIcon>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <thread>

class QMimeData;

namespace tarnwick {

class StatusBar;

struct TarnwickDlgOptions {
    // Period of timer 1, which rotates the contact line.
    std::chrono::milliseconds contactPeriod{8000};
    // The Help command (F1); the dialog has none of its own and passes it on.
    std::function<void(QWidget* pMainWnd)> onHelp;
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

    // Runs the dialog until it is closed, then stops a job that is still running and waits
    // for it to end after its current line. Always 0.
    int DoModal();

    void SetStatusText(int nPane, const CString& text);

    const StatusBar* GetStatusBar() const { return m_wndStatusBar; }
    // A job's thread exists that has not yet been waited for.
    bool IsJobActive() const { return m_job.joinable(); }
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

    // User-interface thread, once the job's thread has ended: its messages, then the
    // state a new Start finds.
    void OnJobEnded(const SplitJobResult& result);
    // Stops the job, if one runs, and waits for its thread.
    void EndJob();

    QIcon m_hIcon;
    StatusBar* m_wndStatusBar = nullptr; // a child widget, made by CreateStatusBar

    TarnwickDlgOptions m_options;
    QTimer m_timer;
    int m_nContactIndex = -1; // the contact line shown last
    bool m_bInitialised = false;
    bool m_bClosing = false;

    // The current job's thread, one at a time; Stop and closing the window request its stop.
    std::jthread m_job;
};

} // namespace tarnwick
