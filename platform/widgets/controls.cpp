/*
 * Builds each control by creating its Qt widget, setting it up and handing it to the control's
 * core with Attach, then forwards each property to that widget. Accessors go through WidgetOf,
 * which calls ControlCore::Live and so raises once the window is gone; the null checks after it
 * cover a widget that QPointer has already cleared. ProgressBar keeps its maximum and value itself
 * and pushes both to the bar through Apply. EditField converts between the framework's code-point
 * positions and Qt's UTF-16 positions on each read and write, and folds Qt's repeated selection
 * signals into one SelChange.
 */
#include "platform/widgets/controls.h"

#include "platform/base/runtime/application.h"
#include "platform/widgets/control_p.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>

#include <algorithm>
#include <source_location>
#include <utility>

namespace platform {

using detail::ControlCore;

namespace {

// The control's widget for one of its operations, which raise once the window is gone.
template<class W>
W *WidgetOf(const Control &c, std::source_location where = std::source_location::current())
{
    // Live raises before the cast when the window is gone; the cast is a plain static_cast, so W
    // has to be the widget type the control's constructor attached.
    return static_cast<W *>(ControlCore::Live(c, where).Widget());
}

QString Q(const std::string &s) { return QString::fromStdString(s); }

/// Qt's bar formats its percentage text on every value set (to decide whether to repaint), in
/// the user's locale, even while the text is hidden: a scan or a reload sets the value once per
/// file or row, and that formatting was a tenth of a comparison's time. Our bars show no text.
class QuietProgressBar : public QProgressBar
{
public:
    // Returning an empty string while the text is hidden spares the per-value formatting; with the
    // text shown, Qt's own text is used.
    QString text() const override { return isTextVisible() ? QProgressBar::text() : QString(); }
};

// Document positions count UTF-16 units; the framework counts code points.
int UnitsFromChars(const QString &text, int chars)
{
    // Walks code points from the start, taking two units for a high surrogate that has a following
    // unit; for "a😀b" (units a, high, low, b), 2 chars give 3 units. A count past the end yields
    // text.size().
    int units = 0;
    for (int n = 0; n < chars && units < text.size(); ++n)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return units;
}

int CharsFromUnits(const QString &text, int units)
{
    int chars = 0;
    for (int i = 0; i < units && i < text.size(); ++i) {
        // A unit counts as a character unless it is a low surrogate right after a high one; for
        // "a😀b", 3 units give 2 chars. A lone low surrogate counts as one, and units past the end
        // are ignored.
        if (!text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate())
            ++chars;
    }
    return chars;
}

} // namespace

PushButton::PushButton()
{
    auto *button = new QPushButton();
    // Neither auto-default nor default, so Enter in the window never presses this button.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    ControlCore::Of(*this).Attach(button);
    // Action is read at each click, so it can be set or changed after construction; the call goes
    // through Dispatch.
    QObject::connect(button, &QPushButton::clicked, [this] {
        if (Action)
            Dispatch(Action);
    });
}

std::string PushButton::Caption() const
{
    auto *b = WidgetOf<QPushButton>(*this);
    return b ? b->text().toStdString() : std::string();
}

void PushButton::SetCaption(const std::string &caption)
{
    // Each '&' is doubled so Qt shows it as typed instead of taking it as a mnemonic marker.
    if (auto *b = WidgetOf<QPushButton>(*this))
        b->setText(Q(caption).replace(QLatin1Char('&'), QLatin1String("&&")));
}

StaticText::StaticText()
{
    auto *label = new QLabel();
    // Plain text, so markup in the string is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFocusPolicy(Qt::NoFocus);
    ControlCore::Of(*this).Attach(label);
}

std::string StaticText::Text() const
{
    auto *l = WidgetOf<QLabel>(*this);
    return l ? l->text().toStdString() : std::string();
}

void StaticText::SetText(const std::string &text)
{
    if (auto *l = WidgetOf<QLabel>(*this)) {
        l->setText(Q(text));
        l->update();
    }
}

bool StaticText::Multiline() const
{
    auto *l = WidgetOf<QLabel>(*this);
    return l && l->wordWrap();
}

void StaticText::SetMultiline(bool on)
{
    if (auto *l = WidgetOf<QLabel>(*this)) {
        l->setWordWrap(on);
        // Wrapped text starts at the top; a single line stays vertically centred.
        l->setAlignment(Qt::AlignLeft | (on ? Qt::AlignTop : Qt::AlignVCenter));
    }
}

ProgressBar::ProgressBar()
{
    auto *bar = new QuietProgressBar();
    bar->setTextVisible(false);
    ControlCore::Of(*this).Attach(bar);
    // Shows the default maximum 100 and value 0 from the start.
    Apply();
}

int ProgressBar::Maximum() const
{
    // Live is called only for its check: the getters and setters raise once the window is gone,
    // though the values live here.
    ControlCore::Live(*this);
    return m_maximum;
}

void ProgressBar::SetMaximum(int maximum)
{
    ControlCore::Live(*this);
    m_maximum = maximum;
    Apply();
}

int ProgressBar::Value() const
{
    ControlCore::Live(*this);
    return m_value;
}

void ProgressBar::SetValue(int value)
{
    ControlCore::Live(*this);
    m_value = value;
    Apply();
}

void ProgressBar::Apply()
{
    // Of, not Live: each setter has already checked, and the constructor calls this too.
    auto *bar = static_cast<QProgressBar *>(ControlCore::Of(*this).Widget());
    if (!bar)
        return;
    // A maximum of 0 or less gives the range 0…0, which Qt shows as a busy indicator; the value is
    // not passed on.
    if (m_maximum <= 0) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, m_maximum);
    // Only the shown value is clamped: 150 with maximum 100 shows 100, while Value() still returns
    // 150.
    bar->setValue(std::clamp(m_value, 0, m_maximum));
}

GroupBox::GroupBox()
{
    auto *box = new QGroupBox();
    box->setFocusPolicy(Qt::NoFocus);
    ControlCore::Of(*this).Attach(box);
}

std::string GroupBox::Caption() const
{
    auto *b = WidgetOf<QGroupBox>(*this);
    return b ? b->title().toStdString() : std::string();
}

void GroupBox::SetCaption(const std::string &caption)
{
    if (auto *b = WidgetOf<QGroupBox>(*this))
        b->setTitle(Q(caption));
}

EditField::EditField()
{
    auto *edit = new QPlainTextEdit();
    // Tab moves the focus instead of inserting a tab character.
    edit->setTabChangesFocus(true);
    // Lines wrap at the widget's width, so the horizontal scroll bar is never needed.
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setFocusPolicy(Qt::StrongFocus);
    ControlCore::Of(*this).Attach(edit);
    // One SelChange per change of the selection, though Qt may signal it twice.
    auto last = std::make_shared<std::pair<int, int>>(0, 0);
    // The lambda is copied into both connections, and the shared pointer gives them one record of
    // the last selection; it starts at (0, 0), an empty field's selection.
    auto changed = [this, last] {
        if (ControlCore::Of(*this).gone)
            return; // Qt tearing the widget down
        const std::pair<int, int> now(SelStart(), SelLength());
        if (now == *last)
            return;
        *last = now;
        if (SelChange)
            Dispatch(SelChange);
    };
    QObject::connect(edit, &QPlainTextEdit::selectionChanged, changed);
    QObject::connect(edit, &QPlainTextEdit::cursorPositionChanged, changed);
}

std::string EditField::Text() const
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    return e ? e->toPlainText().toStdString() : std::string();
}

void EditField::SetText(const std::string &text)
{
    if (auto *e = WidgetOf<QPlainTextEdit>(*this))
        e->setPlainText(Q(text));
}

int EditField::Length() const
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return 0;
    const QString text = e->toPlainText();
    // Counts the whole text in code points, so a surrogate pair counts as one.
    return CharsFromUnits(text, int(text.size()));
}

int EditField::SelStart() const
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return 0;
    return CharsFromUnits(e->toPlainText(), e->textCursor().selectionStart());
}

void EditField::SetSelStart(int start)
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return;
    QTextCursor cursor = e->textCursor();
    // A negative start becomes 0 and one past the end stops at the text's end; setPosition without
    // KeepAnchor collapses the selection, so the length becomes 0.
    cursor.setPosition(UnitsFromChars(e->toPlainText(), std::max(0, start)));
    e->setTextCursor(cursor);
}

int EditField::SelLength() const
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return 0;
    const QString text = e->toPlainText();
    const QTextCursor cursor = e->textCursor();
    // Both ends are converted separately: a surrogate pair inside the selection is two units but
    // one character.
    return CharsFromUnits(text, cursor.selectionEnd())
        - CharsFromUnits(text, cursor.selectionStart());
}

void EditField::SetSelLength(int length)
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return;
    const QString text = e->toPlainText();
    QTextCursor cursor = e->textCursor();
    const int start = cursor.selectionStart();
    const int startChars = CharsFromUnits(text, start);
    // The selection is rebuilt from its start, with the end set by KeepAnchor: start 2 and length
    // 3 selects characters 2 to 5, converted to units. A negative length acts as 0, and one past
    // the end stops at the text's end.
    const int end = UnitsFromChars(text, startChars + std::max(0, length));
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    e->setTextCursor(cursor);
}

std::string EditField::SelText() const
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return std::string();
    // selectedText() writes line ends as U+2029; the field's text has "\n" there.
    QString s = e->textCursor().selectedText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    s.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return s.toStdString();
}

void EditField::SetSelText(const std::string &text)
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    if (!e)
        return;
    QTextCursor cursor = e->textCursor();
    // insertText replaces the selection through the copied cursor; setTextCursor then makes its
    // position, after the inserted text, the widget's insertion point.
    cursor.insertText(Q(text));
    e->setTextCursor(cursor);
}

bool EditField::ReadOnly() const
{
    auto *e = WidgetOf<QPlainTextEdit>(*this);
    return e && e->isReadOnly();
}

void EditField::SetReadOnly(bool on)
{
    if (auto *e = WidgetOf<QPlainTextEdit>(*this))
        e->setReadOnly(on);
}

} // namespace platform
