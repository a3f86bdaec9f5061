// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Our stand-ins for the toolkit's controls that Qt has no exact match for:
// the self-sizing label, the labelled edit, the progress bar and the
// anti-freeze of the HTTP client.

#include <QHash>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

#include <cstdint>
#include <vector>

namespace vorlane::app {

// A label that sizes itself to its text whenever the text changes, keeping
// its left edge: widest line by number of lines, an empty text counting as one blank.
// Before its window is shown the text is taken at once. Once the window is
// shown, text and size are taken when the window next processes its events,
// which is when it draws them, so that a text that changes on every block is
// set and measured a few times a second rather than every time.
class TAutoLabel : public QLabel {
public:
    explicit TAutoLabel(QWidget* parent);
    void SetCaption(const QString& text);
    // The last text set, taken or not.
    QString Caption() const;
    // Takes the last text and its size now, if they are not already taken.
    void FitNow();

protected:
    bool event(QEvent* event) override;

private:
    bool fitPending_ = false;
    bool textPending_ = false;
    QString pending_;
};

// A progress bar of byte counts. The counts are kept exact; the bar itself
// shows them shifted right far enough to fit its int range. A new position
// is taken when the window next processes its events: QProgressBar::setValue
// does style work on every call and repaints at once whenever the bar moves a
// visible amount.
class TProgressBar : public QProgressBar {
public:
    explicit TProgressBar(QWidget* parent);
    // A negative maximum counts as 0; the position is kept within 0 and the maximum.
    void SetCountMax(std::int64_t max);
    void SetCount(std::int64_t count);
    std::int64_t CountMax() const { return countMax_; }
    std::int64_t Count() const { return count_; }
    // Shows the last position now, if it is not shown already.
    void ShowNow();

protected:
    bool event(QEvent* event) override;

private:
    void SetPosition(int value);

    std::int64_t countMax_ = 100;
    std::int64_t count_ = 0;
    int shift_ = 0;
    int pending_ = 0;
    bool showPending_ = false;
};

// An edit field with its own label, which stays 3 px above it, left-aligned.
class TLabeledEdit : public QLineEdit {
public:
    TLabeledEdit(QWidget* parent, const QString& label);
    TAutoLabel* EditLabel() const { return label_; }
    // Moves the field and its label at once; moves of a shown field are followed too.
    void SetBounds(const QRect& rect);
    // Drops what Ctrl+Z could take back, keeping the text, the cursor, the
    // selection and the modified flag: Qt keeps one undo step per character
    // typed or deleted, without a limit.
    void ForgetUndoHistory();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceLabel();
    TAutoLabel* label_;
};

// Arrow keys move the choice of a radio group through its buttons in their
// order, wrapping at the ends: Down and Right to the next, Up and Left to the
// previous. Qt's own arrow keys go by geometry, which sends Up from a button
// to any neighbour that lies a little higher, whatever the order.
class TRadioGroupKeys : public QObject {
public:
    TRadioGroupKeys(QObject* parent, std::vector<QRadioButton*> buttons);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QRadioButton*> buttons_;
};

// The model that our file dialogs show their files through: Qt's own, except
// that the list header gets one and the same decoration on every paint. Qt's
// file system model answers each time with a new picture, which the icon
// code then caches under a key of its own: every paint of a file dialog left
// one more entry in the pixmap cache.
class TFileDialogModel : public QIdentityProxyModel {
public:
    explicit TFileDialogModel(QObject* parent);
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    mutable QHash<int, QVariant> decorations_; // by section, horizontal header only
};

// Keeps the window alive during the client's blocking calls: every idle
// call of the client processes all pending events of the window.
class TIdAntiFreeze : public QObject {
public:
    explicit TIdAntiFreeze(QObject* parent);
    void DoIdle();
};

} // namespace vorlane::app
