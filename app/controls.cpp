// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/controls.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>

namespace vorlane::app {

// Posted to a label whose text has changed since it was last measured.
const QEvent::Type kFitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// Posted to a bar whose position has changed since it was last shown.
const QEvent::Type kShowPositionEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

TAutoLabel::TAutoLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(false);
}

void TAutoLabel::SetCaption(const QString& text) {
    QString shown = text;
    if (shown.contains(QLatin1Char('\r')))
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (window()->isVisible()) {
        // On screen, the text is drawn when the window next processes its
        // events: it is taken then, with its size, so that a text that
        // changes on every block costs no more than keeping it.
        pending_ = std::move(shown);
        textPending_ = true;
        if (!fitPending_) {
            fitPending_ = true;
            QCoreApplication::postEvent(this, new QEvent(kFitEvent));
        }
        return;
    }
    textPending_ = false;
    setText(shown);
    // A label that will show with its window takes its size at once: shown
    // unsized, it would be measured by the show and then again by the fit.
    if (isVisibleTo(window())) {
        fitPending_ = true;
        FitNow();
        return;
    }
    if (!fitPending_) {
        fitPending_ = true;
        QCoreApplication::postEvent(this, new QEvent(kFitEvent));
    }
}

QString TAutoLabel::Caption() const {
    return textPending_ ? pending_ : text();
}

void TAutoLabel::FitNow() {
    if (!fitPending_)
        return;
    fitPending_ = false;
    if (textPending_) {
        textPending_ = false;
        setText(pending_);
    }
    const QString shown = text();
    const QFontMetrics metrics(font());
    const QStringList lines =
        shown.isEmpty() ? QStringList{QStringLiteral(" ")} : shown.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    resize(width, static_cast<int>(lines.size()) * metrics.height());
}

bool TAutoLabel::event(QEvent* event) {
    if (event->type() == kFitEvent) {
        FitNow();
        return true;
    }
    return QLabel::event(event);
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, static_cast<int>(countMax_));
    setValue(0);
}

void TProgressBar::SetCountMax(std::int64_t max) {
    countMax_ = std::max<std::int64_t>(max, 0);
    shift_ = 0;
    while ((countMax_ >> shift_) > INT_MAX)
        ++shift_;
    // A new range repaints the bar at once; that happens once per transfer.
    setMaximum(static_cast<int>(countMax_ >> shift_));
    SetCount(count_);
}

void TProgressBar::SetCount(std::int64_t count) {
    count_ = std::clamp<std::int64_t>(count, 0, countMax_);
    SetPosition(static_cast<int>(count_ >> shift_));
}

void TProgressBar::SetPosition(int value) {
    pending_ = value;
    if (!showPending_) {
        showPending_ = true;
        QCoreApplication::postEvent(this, new QEvent(kShowPositionEvent));
    }
}

void TProgressBar::ShowNow() {
    if (!showPending_)
        return;
    showPending_ = false;
    if (value() == pending_)
        return;
    // With updates off setValue only changes the value; turning them back on
    // marks the bar for the window's paint, together with the label.
    setUpdatesEnabled(false);
    setValue(pending_);
    setUpdatesEnabled(true);
}

bool TProgressBar::event(QEvent* event) {
    if (event->type() == kShowPositionEvent) {
        ShowNow();
        return true;
    }
    return QProgressBar::event(event);
}

TLabeledEdit::TLabeledEdit(QWidget* parent, const QString& label)
    : QLineEdit(parent), label_(new TAutoLabel(parent)) {
    // Qt would cut a text at 32767 characters; the field keeps whatever is typed or pasted.
    setMaxLength(INT_MAX);
    label_->setBuddy(this);
    label_->SetCaption(label);
    // Placing the label needs its height.
    label_->FitNow();
    PlaceLabel();
}

void TLabeledEdit::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    PlaceLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceLabel();
}

void TLabeledEdit::SetBounds(const QRect& rect) {
    setGeometry(rect);
    PlaceLabel();
}

void TLabeledEdit::ForgetUndoHistory() {
    const QSignalBlocker quiet(this);
    const int cursor = cursorPosition();
    const int start = selectionStart();
    const int length = selectionLength();
    const bool modified = isModified();
    // Setting the text clears the history; the same text changes nothing else.
    setText(text());
    if (length == 0)
        setCursorPosition(cursor);
    else if (cursor == start)
        setSelection(start + length, -length);
    else
        setSelection(start, length);
    setModified(modified);
}

void TLabeledEdit::PlaceLabel() {
    label_->move(x(), y() - label_->height() - 3);
}

TFileDialogModel::TFileDialogModel(QObject* parent) : QIdentityProxyModel(parent) {
    connect(this, &QAbstractItemModel::headerDataChanged, this, [this] { decorations_.clear(); });
    connect(this, &QAbstractItemModel::modelReset, this, [this] { decorations_.clear(); });
}

QVariant TFileDialogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DecorationRole || orientation != Qt::Horizontal)
        return QIdentityProxyModel::headerData(section, orientation, role);
    auto kept = decorations_.find(section);
    if (kept == decorations_.end()) {
        QVariant decoration = QIdentityProxyModel::headerData(section, orientation, role);
        // The header would make an icon of the picture every time it is drawn.
        if (decoration.typeId() == QMetaType::QImage)
            decoration = QIcon(QPixmap::fromImage(decoration.value<QImage>()));
        kept = decorations_.insert(section, decoration);
    }
    return *kept;
}

TRadioGroupKeys::TRadioGroupKeys(QObject* parent, std::vector<QRadioButton*> buttons)
    : QObject(parent), buttons_(std::move(buttons)) {
    for (QRadioButton* button : buttons_)
        button->installEventFilter(this);
}

bool TRadioGroupKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        step = 1;
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        step = -1;
        break;
    default:
        return false;
    }
    const auto at = std::find(buttons_.begin(), buttons_.end(), watched);
    if (at == buttons_.end())
        return false;
    const auto count = static_cast<std::ptrdiff_t>(buttons_.size());
    const auto next = ((at - buttons_.begin()) + step + count) % count;
    QRadioButton* target = buttons_[static_cast<std::size_t>(next)];
    target->setFocus(Qt::TabFocusReason);
    target->setChecked(true);
    return true;
}

TIdAntiFreeze::TIdAntiFreeze(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("IdAntiFreeze"));
}

void TIdAntiFreeze::DoIdle() {
    // Everything that is waiting, not just one event.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace vorlane::app
