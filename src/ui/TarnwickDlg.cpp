#include "ui/TarnwickDlg.h"

#include "platform/ModulePath.h"
#include "platform/OutputFolder.h"
#include "platform/VectorState.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtText.h"
#include "platform/qt/StatusBar.h"
#include "res/ContactLines.h"
#include "res/MainDialogTemplate.h"
#include "res/StringTable.h"
#include "settings/PersistSettings.h"
#include "ui/BrowseForFile.h"
#include "ui/DialogFailureText.h"
#include "ui/DialogJobEvents.h"
#include "ui/DialogRequest.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

#include <system_error>

// Resources live in the library; they are registered by name, outside any namespace.
static void InitTarnwickResources() {
    Q_INIT_RESOURCE(tarnwick);
}

namespace tarnwick {
namespace {

constexpr int kStatusPaneState = 0;
constexpr int kStatusPaneCount = 1;
constexpr int kStatusPaneContact = 2;

constexpr const char* kStatusSplitting = "Splitting";
constexpr const char* kStatusStopped = "Stopped";

// The count pane is made wide enough for counts of this many digits, so it keeps its width
// (and the contact line its place) during a split; a longer count widens it then.
constexpr const char* kWidestCount = "99999999/99999999 done";

} // namespace

CTarnwickDlg::CTarnwickDlg(QWidget* pParent, TarnwickDlgOptions options)
    : TemplateDialog(kMainDialog, kMainDialogControls, pParent), m_options(std::move(options)) {
    InitTarnwickResources();
    // Every size drawn for its size; the desktop picks the one it shows.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        m_hIcon.addFile(QStringLiteral(":/icons/tarnwick-%1.png").arg(size), QSize(size, size));

    auto bind = [this](int id, void (CTarnwickDlg::*handler)()) {
        if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(id)))
            connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    bind(IDC_BROWSE, &CTarnwickDlg::OnBrowse);
    bind(IDC_START, &CTarnwickDlg::OnStart);
    bind(IDC_STOP, &CTarnwickDlg::OnStop);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });

    // The edit boxes take text drops themselves; a file dropped on them is the list.
    setAcceptDrops(true);
    GetDlgItem(IDC_FILE_PATH)->installEventFilter(this);
    if (auto* filter = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_EDIT_FILTER)))
        filter->viewport()->installEventFilter(this);
}

CTarnwickDlg::~CTarnwickDlg() {
    m_timer.stop();
    EndJob();
}

int CTarnwickDlg::DoModal() {
    exec();
    EndJob();
    return 0;
}

void CTarnwickDlg::setVisible(bool visible) {
    if (visible && !m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
        // The window exists before it is centred, so its frame counts where it is known.
        create();
        CenterOnPrimaryScreen();
    }
    TemplateDialog::setVisible(visible);
}

bool CTarnwickDlg::OnInitDialog() {
    // One icon for caption, task bar and switcher; the desktop scales it as needed.
    setWindowIcon(m_hIcon);
    CreateStatusBar();
    PersistSettings(*this, false);
    if (!m_options.initialPath.IsEmpty())
        SetDlgItemText(IDC_FILE_PATH, m_options.initialPath);
    FocusFirstTabStop();
    return true;
}

void CTarnwickDlg::CreateStatusBar() {
    // The window grows by the bar's height at the bottom; the controls keep their places.
    setFixedSize(width(), height() + StatusBar::kHeight);
    m_wndStatusBar = new StatusBar(Dispatcher(), {{60, false}, {100, false}, {90, true}}, this);
    m_wndStatusBar->setGeometry(0, height() - StatusBar::kHeight, width(), StatusBar::kHeight);
    m_wndStatusBar->FitPaneTo(kStatusPaneCount, QString::fromLatin1(kWidestCount));
    // What each pane is for, as a screen reader says it beside the pane's text.
    m_wndStatusBar->SetPaneDescription(kStatusPaneState, QStringLiteral("Status"));
    m_wndStatusBar->SetPaneDescription(kStatusPaneCount, QStringLiteral("Count"));
    m_wndStatusBar->SetPaneDescription(kStatusPaneContact, QStringLiteral("Contact"));
    m_wndStatusBar->show();
    // The state and the count say where the results go, and open that folder.
    const QString folder = ToQString(OutputFolder());
    m_wndStatusBar->SetPaneToolTip(kStatusPaneState, folder);
    m_wndStatusBar->SetPaneToolTip(kStatusPaneCount, folder);
    m_wndStatusBar->SetOnPaneDoubleClicked([this](int pane) {
        if (pane == kStatusPaneState || pane == kStatusPaneCount)
            OpenOutputFolder();
    });
    SetStatusText(kStatusPaneState, "Ready");
    m_timer.start(m_options.contactPeriod);
}

void CTarnwickDlg::SetStatusText(int nPane, const CString& text) {
    if (m_wndStatusBar)
        m_wndStatusBar->SetPaneText(nPane, text);
}

void CTarnwickDlg::OnTimer() {
    const auto lines = ContactLines();
    if (++m_nContactIndex >= static_cast<int>(lines.size()))
        m_nContactIndex = 0;
    SetStatusText(kStatusPaneContact, CString(lines[static_cast<std::size_t>(m_nContactIndex)]));
}

void CTarnwickDlg::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_F1:
        // With Shift, Ctrl or Alt held F1 does nothing.
        if (modifiers == Qt::NoModifier)
            OnHelp();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A focused push button and the filter box take Enter themselves; everywhere else
        // it is the OK command.
        if (modifiers == Qt::NoModifier) {
            OnOK();
            return;
        }
        break;
    case Qt::Key_Escape:
        OnCancel();
        return;
    default:
        break;
    }
    TemplateDialog::keyPressEvent(event);
}

void CTarnwickDlg::closeEvent(QCloseEvent* event) {
    OnClose();
    event->accept();
}

void CTarnwickDlg::OnClose() {
    PersistSettings(*this, true);
    m_timer.stop();
    m_bClosing = true;
    // The job ends after its current line, whatever it waits for; DoModal waits for it once
    // the modal loop has ended, which an open message box would prevent.
    m_job.request_stop();
    CloseMessageBoxesOf(this);
    done(0);
}

CString CTarnwickDlg::OutputFolder() {
    return GetDataDir() + "Result/";
}

void CTarnwickDlg::OpenOutputFolder() {
    // Before the first split the folder may not be there yet; the file manager needs it.
    (void)EnsureDataDir();
    const CString folder = OutputFolder();
    EnsureOutputFolder(folder);
    const QUrl url = QUrl::fromLocalFile(ToQString(folder));
    if (m_options.openFolder)
        m_options.openFolder(url);
    else
        QDesktopServices::openUrl(url);
}

QString CTarnwickDlg::DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    return QFileInfo(path).isDir() ? QString() : path;
}

bool CTarnwickDlg::HandleFileDrag(QEvent* event) {
    auto* drop = static_cast<QDropEvent*>(event); // the base of every drag event but leave
    const QString path = DroppedFile(drop->mimeData());
    if (path.isEmpty())
        return false;
    // While a job runs the path stays as the job found it.
    if (IsJobActive() || !(drop->possibleActions() & Qt::CopyAction)) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (event->type() == QEvent::Drop)
        SetDlgItemText(IDC_FILE_PATH, FromQString(path));
    return true;
}

void CTarnwickDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!HandleFileDrag(event))
        event->ignore();
}

void CTarnwickDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (!HandleFileDrag(event))
        event->ignore();
}

void CTarnwickDlg::dropEvent(QDropEvent* event) {
    if (!HandleFileDrag(event))
        event->ignore();
}

bool CTarnwickDlg::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (HandleFileDrag(event))
            return true;
        break;
    default:
        break;
    }
    return TemplateDialog::eventFilter(watched, event);
}

void CTarnwickDlg::OnHelp() {
    if (m_options.onHelp)
        m_options.onHelp(this);
}

void CTarnwickDlg::OnBrowse() {
    const CString path = BrowseForFile(this, GetDlgItemText(IDC_FILE_PATH));
    if (!path.IsEmpty())
        SetDlgItemText(IDC_FILE_PATH, path);
}

void CTarnwickDlg::OnStart() {
    const CString path = GetDlgItemText(IDC_FILE_PATH);
    if (path.IsEmpty()) {
        MessageBox(kSelectListFile);
        return;
    }
    // One job at a time: Start is enabled again only once the last one has ended.
    if (m_job.joinable() || m_bClosing)
        return;
    const QString stateBefore = m_wndStatusBar->PaneText(kStatusPaneState);
    // The job makes only the last level, Result/, of its output folder.
    (void)EnsureDataDir();
    EnableWindow(IDC_START, false);
    EnableWindow(IDC_STOP, true);
    SetStatusText(kStatusPaneState, kStatusSplitting);
    // Read after the job shows that it runs and before anything touches the output folder;
    // later changes to the controls do not reach the job.
    SplitRequest request = ReadDialogRequest(*this, OutputFolder());
    try {
        m_job = std::jthread([this, request = std::move(request)](std::stop_token stop) {
            // The job runs SSE code for every line: not with the creator's dirty registers.
            ClearUpperVectorState();
            DialogJobEvents events(*m_wndStatusBar);
            SplitJobResult result = RunSplitJob(request, events, std::move(stop));
            // Dropped, not run, when the dialog goes first; it waits for this thread before
            // it does.
            Dispatcher().Post([this, result = std::move(result)] { OnJobEnded(result); });
        });
    } catch (const std::system_error&) {
        // No thread, no job: the dialog is as it was, and Start can be pressed again.
        m_wndStatusBar->SetPaneText(kStatusPaneState, FromQString(stateBefore));
        EnableWindow(IDC_STOP, false);
        EnableWindow(IDC_START, true);
    }
}

void CTarnwickDlg::OnStop() {
    m_job.request_stop();
    EnableWindow(IDC_STOP, false);
}

void CTarnwickDlg::OnJobEnded(const SplitJobResult& result) {
    if (m_job.joinable())
        m_job.join(); // its last step was to queue this call
    if (m_bClosing)
        return;
    // The job's last count shows now, not at the next turn of the status bar's pace.
    m_wndStatusBar->ShowPendingTexts();
    for (const SplitFailure& failure : result.arrFailures) {
        MessageBox(DialogFailureText(failure));
        if (m_bClosing)
            return;
    }
    SetStatusText(kStatusPaneState, kStatusStopped);
    // Stop first: Start, once enabled, may at once start the next job, which enables Stop.
    EnableWindow(IDC_STOP, false);
    EnableWindow(IDC_START, true);
}

void CTarnwickDlg::EndJob() {
    if (!m_job.joinable())
        return;
    m_job.request_stop();
    m_job.join();
}

} // namespace tarnwick
