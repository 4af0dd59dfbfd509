#include "platform/qt/TemplateDialog.h"

#include "platform/DialogTemplate.h"
#include "platform/ModulePath.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/QtText.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>

namespace tarnwick {
namespace {

// Window and control styles of the template that mean something here.
constexpr std::uint32_t kTabStop = 0x00010000u;     // WS_TABSTOP
constexpr std::uint32_t kVScroll = 0x00200000u;     // WS_VSCROLL
constexpr std::uint32_t kHScroll = 0x00100000u;     // WS_HSCROLL
constexpr std::uint32_t kMultiLine = 0x0004u;       // ES_MULTILINE
constexpr std::uint32_t kMinimizeBox = 0x00020000u; // WS_MINIMIZEBOX
constexpr std::uint32_t kMaximizeBox = 0x00010000u; // WS_MAXIMIZEBOX
constexpr std::uint32_t kSysMenu = 0x00080000u;     // WS_SYSMENU

constexpr std::uint32_t kGroup = 0x00020000u; // WS_GROUP

// The edit boxes speak CR LF between lines; the text widgets hold a paragraph per line. A
// lone CR or LF would become a line break there and come back as CR LF, changing the item,
// so it is shown as its control picture (U+240D, U+240A) and turned back when read.
constexpr char16_t kCarriageReturnPicture = 0x240D;
constexpr char16_t kLineFeedPicture = 0x240A;

QString ToWidgetLines(const QString& text) {
    QString lines;
    lines.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            lines += u'\n';
            ++i;
        } else if (c == u'\r') {
            lines += QChar(kCarriageReturnPicture);
        } else if (c == u'\n') {
            lines += QChar(kLineFeedPicture);
        } else {
            lines += c;
        }
    }
    return lines;
}

QString FromWidgetLines(QString text) {
    text.replace(QChar(kCarriageReturnPicture), u'\r');
    text.replace(QChar(kLineFeedPicture), u'\n');
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
}

bool TakesFocus(ControlKind kind) {
    return kind != ControlKind::GroupBox && kind != ControlKind::StaticText;
}

// Controls that have no use of their own for the arrow keys: there they move the focus.
bool LeavesArrowKeysToTheDialog(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::RadioButton ||
           kind == ControlKind::CheckBox;
}

// A label's text as assistive technology reads it: "&&" is an ampersand, any other '&' only
// marks the mnemonic.
QString WithoutMnemonic(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        plain += text.at(i);
    }
    return plain;
}

constexpr std::uint32_t kButtonTypeMask = 0x000Fu;
constexpr std::uint32_t kAutoRadioButton = 0x0009u; // BS_AUTORADIOBUTTON

} // namespace

void TemplateDialog::RequireUiThread() const {
    // The widgets belong to the user-interface thread; a worker never calls them. A call
    // from elsewhere is a fault of the caller.
    if (!m_dispatcher.IsUiThread())
        qFatal("TemplateDialog: control service called away from the user-interface thread");
}

TemplateDialog::TemplateDialog(const DialogTemplate& dialog,
                               std::span<const ControlTemplate> controls, QWidget* parent)
    : QDialog(parent) {
    setFont(DialogFont(dialog));
    m_baseUnits = BaseUnitsOf(font());
    m_templateSize = QSize(DialogUnitsToPixelsX(dialog.width, m_baseUnits),
                           DialogUnitsToPixelsY(dialog.height, m_baseUnits));
    setWindowTitle(QString::fromUtf8(dialog.caption));

    // A dialog frame with a caption and no sizing border; the template says which boxes.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialog.style & kSysMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialog.style & kMinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    if (dialog.style & kMaximizeBox)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);
    setFixedSize(m_templateSize);

    QWidget* previous = nullptr;
    for (const ControlTemplate& control : controls) {
        QWidget* widget = CreateControl(control);
        widget->setGeometry(DialogUnitsToPixels(
            QRect(control.x, control.y, control.width, control.height), m_baseUnits));
        widget->setEnabled((control.style & WS_DISABLED) == 0);
        if (control.kind == ControlKind::Edit || LeavesArrowKeysToTheDialog(control.kind))
            widget->installEventFilter(this);
        if (control.kind == ControlKind::GroupBox) {
            // A frame is drawn behind the controls it encloses and never takes the focus.
            widget->setFocusPolicy(Qt::NoFocus);
            widget->lower();
        } else if (control.kind == ControlKind::StaticText) {
            widget->setFocusPolicy(Qt::NoFocus);
        } else {
            widget->setFocusPolicy((control.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
            if (previous)
                setTabOrder(previous, widget);
            previous = widget;
        }
        if (control.kind == ControlKind::Edit && !m_controls.empty())
            NameByLabel(m_controls.back(), widget);
        m_controls.push_back({control.id, control.kind, control.style, widget});
    }
}

void TemplateDialog::NameByLabel(const Control& label, QWidget* edit) {
    // An edit box shows no text of its own that says what it is for: the static text or group
    // box just before it in the template is its label, for assistive technology too.
    if (label.kind == ControlKind::StaticText) {
        // The buddy also ties the label to the edit box, and a mnemonic of the label to it.
        qobject_cast<QLabel*>(label.widget)->setBuddy(edit);
    } else if (label.kind == ControlKind::GroupBox) {
        const QString title = qobject_cast<QGroupBox*>(label.widget)->title();
        if (!title.isEmpty())
            edit->setAccessibleName(WithoutMnemonic(title));
    }
}

TemplateDialog::~TemplateDialog() = default;

QWidget* TemplateDialog::CreateControl(const ControlTemplate& control) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(text, this);
        // The frame runs through the middle of its title, as group boxes of dialogs do,
        // instead of below it: the template places the enclosed controls for that.
        group->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
        return group;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        // Enter clicks the push button that has the focus, and only that one.
        button->setAutoDefault(true);
        return button;
    }
    case ControlKind::StaticText: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::Edit:
        if (control.style & kMultiLine) {
            auto* edit = new QPlainTextEdit(this);
            edit->setPlainText(text);
            edit->setLineWrapMode(QPlainTextEdit::NoWrap);
            // Tab moves on to the next control, as in any dialog.
            edit->setTabChangesFocus(true);
            edit->setVerticalScrollBarPolicy((control.style & kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
            edit->setHorizontalScrollBarPolicy((control.style & kHScroll) ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAlwaysOff);
            return edit;
        }
        return new QLineEdit(text, this);
    case ControlKind::RadioButton:
        // Radio buttons that are siblings form one group: checking one clears the other.
        return new QRadioButton(text, this);
    case ControlKind::CheckBox:
        return new QCheckBox(text, this);
    }
    return new QWidget(this);
}

bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Alt with Ctrl is AltGr on some keyboards, which does type characters.
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) &&
            !key->text().isEmpty() && key->text().at(0).isPrint())
            return true;
        if ((modifiers & ~Qt::KeypadModifier) == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Left:
                if (MoveFocusInGroup(watched, false))
                    return true;
                break;
            case Qt::Key_Down:
            case Qt::Key_Right:
                if (MoveFocusInGroup(watched, true))
                    return true;
                break;
            default:
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TemplateDialog::MoveFocusInGroup(QObject* from, bool forward) {
    const auto here = std::find_if(m_controls.begin(), m_controls.end(),
                                   [from](const Control& c) { return c.widget == from; });
    if (here == m_controls.end() || !LeavesArrowKeysToTheDialog(here->kind))
        return false;
    // A group runs from a control with WS_GROUP up to the next one; the controls before the
    // first such control form a group of their own.
    const std::size_t index = static_cast<std::size_t>(here - m_controls.begin());
    std::size_t first = index;
    while (first > 0 && !(m_controls[first].style & kGroup))
        --first;
    std::size_t end = index + 1;
    while (end < m_controls.size() && !(m_controls[end].style & kGroup))
        ++end;
    const std::size_t size = end - first;
    for (std::size_t step = 1; step < size; ++step) {
        const std::size_t offset = index - first;
        const std::size_t next = first + (forward ? offset + step : offset + size - step) % size;
        const Control& control = m_controls[next];
        if (!TakesFocus(control.kind) || !control.widget->isEnabled() || control.widget->isHidden())
            continue;
        control.widget->setFocus(Qt::TabFocusReason);
        // An automatic radio button that gets the focus from the keyboard checks itself.
        if (control.kind == ControlKind::RadioButton &&
            (control.style & kButtonTypeMask) == kAutoRadioButton)
            qobject_cast<QAbstractButton*>(control.widget)->click();
        return true;
    }
    return true; // nowhere else to go: the key is used up all the same
}

const TemplateDialog::Control* TemplateDialog::Find(int id) const {
    if (id == IDC_STATIC)
        return nullptr;
    for (const Control& control : m_controls)
        if (control.id == id)
            return &control;
    return nullptr;
}

QWidget* TemplateDialog::GetDlgItem(int id) const {
    const Control* control = Find(id);
    return control ? control->widget : nullptr;
}

void TemplateDialog::CenterOnPrimaryScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A window's position is that of its frame, as far as the frame is known.
    const QSize frame = frameGeometry().size();
    move(area.left() + (area.width() - frame.width()) / 2,
         area.top() + (area.height() - frame.height()) / 2);
}

void TemplateDialog::FocusFirstTabStop() {
    for (const Control& control : m_controls) {
        if (control.widget->focusPolicy() == Qt::StrongFocus && control.widget->isEnabled() &&
            !control.widget->isHidden()) {
            control.widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool TemplateDialog::HasControl(int id) const {
    return Find(id) != nullptr;
}

CString TemplateDialog::GetClassName(int id) const {
    const Control* control = Find(id);
    return control ? CString(WindowClassOf(control->kind)) : CString();
}

std::uint32_t TemplateDialog::GetStyle(int id) const {
    const Control* control = Find(id);
    if (!control)
        return 0;
    RequireUiThread();
    return control->widget->isEnabled() ? control->style & ~WS_DISABLED
                                        : control->style | WS_DISABLED;
}

void TemplateDialog::EnableWindow(int id, bool enable) {
    RequireUiThread();
    if (const Control* control = Find(id))
        control->widget->setEnabled(enable);
}

bool TemplateDialog::IsWindowEnabled(int id) const {
    RequireUiThread();
    const Control* control = Find(id);
    return control && control->widget->isEnabled();
}

CString TemplateDialog::GetDlgItemText(int id) const {
    RequireUiThread();
    const Control* control = Find(id);
    if (!control)
        return {};
    QWidget* widget = control->widget;
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        return FromQString(FromWidgetLines(box->document()->toRawText()));
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return FromQString(line->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return FromQString(button->text());
    if (auto* label = qobject_cast<QLabel*>(widget))
        return FromQString(label->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return FromQString(group->title());
    return {};
}

void TemplateDialog::SetDlgItemText(int id, const CString& text) {
    RequireUiThread();
    const Control* control = Find(id);
    if (!control)
        return;
    const QString value = ToQString(text);
    QWidget* widget = control->widget;
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        box->setPlainText(ToWidgetLines(value));
    else if (auto* line = qobject_cast<QLineEdit*>(widget))
        line->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(value);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(value);
}

int TemplateDialog::GetCheck(int id) const {
    RequireUiThread();
    const Control* control = Find(id);
    if (!control)
        return BST_UNCHECKED;
    if (auto* box = qobject_cast<QCheckBox*>(control->widget)) {
        switch (box->checkState()) {
        case Qt::Checked:
            return BST_CHECKED;
        case Qt::PartiallyChecked:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
        }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control->widget))
        return button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    return BST_UNCHECKED;
}

void TemplateDialog::SetCheck(int id, int state) {
    RequireUiThread();
    const Control* control = Find(id);
    if (!control)
        return;
    if (auto* box = qobject_cast<QCheckBox*>(control->widget)) {
        box->setCheckState(state == BST_INDETERMINATE ? Qt::PartiallyChecked
                           : state != BST_UNCHECKED   ? Qt::Checked
                                                      : Qt::Unchecked);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control->widget)) {
        // Setting a state touches only this button, as the check message always did:
        // the user's click is what keeps radio buttons exclusive.
        const bool exclusive = button->autoExclusive();
        button->setAutoExclusive(false);
        button->setChecked(state != BST_UNCHECKED);
        button->setAutoExclusive(exclusive);
    }
}

void TemplateDialog::MessageBox(const CString& text) {
    RequireUiThread();
    ShowMessageBox({this, ToQString(GetAppName()), ToQString(text)});
}

} // namespace tarnwick
