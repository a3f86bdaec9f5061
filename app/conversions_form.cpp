// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/conversions_form.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/boxes.h"
#include "app/desktop_notifications.h"
#include "app/program_icon.h"
#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::app {

namespace {

constexpr int kBarRange = 1000; // the road's permille
// The window's client size where the screen has room, and the least that
// still shows a row beside the main window.
constexpr QSize kWantedSize(560, 440);
constexpr QSize kLeastSize(420, 240);
// At least this much frame is counted around the window, and this far from the main one.
constexpr QMargins kFrameAllowance(4, 32, 4, 8);
constexpr int kGap = 8;

// "1 échec", "2 échecs": the French plural of the counted words, which all
// take an s.
std::string Counted(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count > 1 ? "s" : "");
}

} // namespace

std::string ConversionsTitle(const ConversionCounts& counts, std::optional<int> permille) {
    std::vector<std::string> parts;
    if (counts.running > 0)
        parts.push_back(std::to_string(counts.running) + " en cours");
    if (counts.waiting > 0)
        parts.push_back(std::to_string(counts.waiting) + " en attente");
    if (counts.done > 0)
        parts.push_back(Counted(counts.done, "terminée"));
    if (counts.failed > 0)
        parts.push_back(Counted(counts.failed, "échec"));
    if (counts.stopped > 0)
        parts.push_back(Counted(counts.stopped, "arrêtée"));
    std::string title = permille ? std::to_string(*permille / 10) + "\u00A0% — " : "";
    title += "Conversions";
    for (std::size_t i = 0; i < parts.size(); ++i)
        title += (i == 0 ? text::French(" : ") : ", ") + parts[i];
    return title + " — Vorlane";
}

std::string BatchSummary(std::size_t done, std::size_t failed) {
    if (failed == 0)
        return Counted(done, "conversion") + " " + (done > 1 ? "terminées" : "terminée");
    if (done == 0)
        return Counted(failed, "échec") + " de conversion";
    return Counted(done, "terminée") + ", " + Counted(failed, "échec");
}

BatchNotice BatchNoticeOf(const std::vector<EndedConversion>& ended) {
    std::size_t done = 0;
    std::string shown;
    bool oneFolder = true;
    for (const EndedConversion& end : ended) {
        done += end.succeeded ? 1 : 0;
        oneFolder = oneFolder && text::FolderPart(end.output) == text::FolderPart(ended[0].output);
        if (end.succeeded)
            shown = end.output;
    }
    return {BatchSummary(done, ended.size() - done), oneFolder ? shown : std::string()};
}

std::string StopQuestion(const std::string& source) {
    return text::French(
        "Arrêter la conversion de « {} » ?\nLe fichier écrit jusqu'ici sera effacé.", {source});
}

std::string WaitingStopQuestion(const std::string& source) {
    return text::French("Arrêter la conversion de « {} » ?\nElle n'a pas encore commencé.",
                        {source});
}

std::string QuitQuestion(std::size_t waiting, std::size_t running) {
    std::string text =
        waiting > 1
            ? text::French("{} conversions attendent encore leur tour.\nSi vous quittez, elles "
                           "ne seront pas faites.",
                           {std::to_string(waiting)})
            : text::French("1 conversion attend encore son tour.\nSi vous quittez, elle ne sera "
                           "pas faite.");
    if (running > 0)
        text += text::French(" Celles en cours iront jusqu'au bout de leur fichier.");
    return text;
}

ConversionRow::ConversionRow(ConversionsForm& form, std::shared_ptr<convert::Conversion> conversion)
    : QFrame(form.Ui().Rows), form_(form), conversion_(std::move(conversion)),
      sourceName_(text::NamePart(conversion_->Source())) {
    ui_.setupUi(this);
    setAccessibleName(FromLocal("Conversion de " + sourceName_));
    ui_.SourceLabel->setText(
        FromLocal(text::French("Fichier à convertir : {}", {conversion_->Source()})));
    ui_.OutputLabel->setText(
        FromLocal(text::French("Fichier produit : {}", {conversion_->Output()})));
    for (QLabel* label : {ui_.SourceLabel, ui_.OutputLabel})
        label->setToolTip(label->text());
    SetState(State::Running, "en cours");
    connect(ui_.StopButton, &QPushButton::clicked, this, [this] { StopClick(); });
    connect(ui_.OpenFolder, &QPushButton::clicked, this,
            [this] { ShowInFolder(conversion_->Output()); });
}

ConversionRow::~ConversionRow() {
    conversion_->Detach();
}

void ConversionRow::SetState(State state, const char* shown) {
    state_ = state;
    const QString text = FromLocal(sourceName_ + " — ") + QString::fromUtf8(shown);
    ui_.NameLabel->setText(text);
    setAccessibleDescription(QString::fromUtf8(shown));
    form_.RowChanged();
}

void ConversionRow::ShowProgress(std::optional<int> permille, const std::string& elapsed,
                                 const std::string& left) {
    // A question about a waiting conversion no longer holds once it runs.
    if (stopQuestion_ && askedWaiting_)
        stopQuestion_->reject();
    permille_ = permille;
    if (permille) {
        ui_.ProgressBar->setRange(0, kBarRange);
        ui_.ProgressBar->setValue(*permille);
    } else {
        // A busy bar: the length of the source is not known.
        ui_.ProgressBar->setRange(0, 0);
    }
    ui_.ElapsedLabel->setText(FromLocal(elapsed));
    ui_.LeftLabel->setText(FromLocal(left));
    SetState(State::Running, "en cours");
}

void ConversionRow::ShowEndText(const std::string& text) {
    permille_.reset();
    ui_.ProgressBar->setRange(0, kBarRange);
    ui_.LeftLabel->hide();
    ui_.EndText->setPlainText(FromLocal(text));
    ui_.EndText->show();
    // While the user is elsewhere, the last end takes the window's focus, so
    // that its text can be selected and copied from the keyboard.
    if (!window()->isActiveWindow())
        ui_.EndText->setFocus();
    // The conversion has ended: there is nothing left to stop.
    if (stopQuestion_)
        stopQuestion_->reject();
    ui_.StopButton->hide();
}

void ConversionRow::ShowEnd(bool succeeded, const std::string& text) {
    ShowEndText(text);
    if (succeeded)
        ui_.ProgressBar->setValue(kBarRange);
    ui_.OpenFolder->setVisible(succeeded);
    SetState(succeeded ? State::Done : State::Failed, succeeded ? "terminée" : "échec");
    form_.RowEnded(succeeded, conversion_->Output());
}

void ConversionRow::ShowStopped(const std::string& text) {
    ShowEndText(text);
    ui_.OpenFolder->hide();
    SetState(State::Stopped, "arrêtée");
    form_.RowStopped();
}

void ConversionRow::ShowNote(const std::string& note) {
    // Under the output line, which it is about.
    ui_.OutputLabel->setText(ui_.OutputLabel->text() + QLatin1Char('\n') + FromLocal(note));
    ui_.OutputLabel->setToolTip(ui_.OutputLabel->text());
}

void ConversionRow::ShowWaiting() {
    ui_.ProgressBar->setValue(0);
    ui_.ElapsedLabel->setText(QStringLiteral("En attente"));
    ui_.LeftLabel->clear();
    SetState(State::Waiting, "en attente");
}

void ConversionRow::StopClick() {
    if (stopQuestion_ || conversion_->Ended())
        return;
    askedWaiting_ = conversion_->Waiting();
    const std::string question = askedWaiting_ ? WaitingStopQuestion(conversion_->Source())
                                               : StopQuestion(conversion_->Source());
    // The question goes by itself when the conversion ends or starts meanwhile.
    QPointer<ConversionRow> self(this);
    const bool yes = AskYesNo("StopBox", question, &stopQuestion_);
    if (!yes || self.isNull() || conversion_->Ended())
        return;
    conversion_->Stop();
}

ConversionsForm::ConversionsForm() {
    ui_.setupUi(this);
    // Its own window beside the main one; the program ends with the main window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The focus stays where the user works, so that one conversion can follow another.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowIcon(ProgramIcon());
    connect(ui_.ClearFinished, &QPushButton::clicked, this, [this] { ClearFinished(); });
    RowChanged();
}

ConversionsForm::~ConversionsForm() {
    // The rows detach from their conversions before the window's other parts go.
    for (ConversionRow* row : Rows())
        delete row;
}

convert::ConversionView& ConversionsForm::Add(std::shared_ptr<convert::Conversion> conversion,
                                              const QRect& room, const QRect& beside,
                                              QMargins frame) {
    auto* row = new ConversionRow(*this, std::move(conversion));
    // Before the stretch, which keeps the rows at the top.
    ui_.RowLayout->insertWidget(ui_.RowLayout->count() - 1, row);
    // Tab goes through the rows in their order, then to the button below them.
    QWidget::setTabOrder(row->Ui().OpenFolder, ui_.ClearFinished);
    if (!isVisible()) {
        Place(room, beside, frame);
        show();
    }
    // The newest row in sight.
    QTimer::singleShot(0, this, [this] {
        QScrollBar* bar = ui_.RowArea->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
    RowChanged();
    return *row;
}

void ConversionsForm::Place(const QRect& room, const QRect& mainFrame, QMargins frame) {
    // The main window's frame may not be known yet when the window opens at start.
    const QRect beside = frame.isNull() ? mainFrame.marginsAdded(kFrameAllowance) : mainFrame;
    frame = QMargins(std::max(frame.left(), kFrameAllowance.left()),
                     std::max(frame.top(), kFrameAllowance.top()),
                     std::max(frame.right(), kFrameAllowance.right()),
                     std::max(frame.bottom(), kFrameAllowance.bottom()));
    const QSize wanted = kWantedSize.grownBy(frame);
    if (!room.isValid()) {
        move(beside.bottomLeft() + QPoint(0, kGap));
        return;
    }
    // Below the main window, else to its right or its left, so that it hides
    // none of the main window's fields; on a small screen, over it but whole
    // inside the room, frame included, at any scale.
    const int below = room.bottom() - beside.bottom() - kGap;
    const int right = room.right() - beside.right() - kGap;
    const int left = beside.left() - room.left() - kGap;
    QRect outer;
    if (below >= kLeastSize.height() + frame.top() + frame.bottom())
        outer = QRect(QPoint(beside.left(), beside.bottom() + 1 + kGap),
                      QSize(wanted.width(), std::min(wanted.height(), below)));
    else if (right >= kLeastSize.width() + frame.left() + frame.right())
        outer = QRect(QPoint(beside.right() + 1 + kGap, beside.top()),
                      QSize(std::min(wanted.width(), right), wanted.height()));
    else if (left >= kLeastSize.width() + frame.left() + frame.right())
        outer = QRect(QPoint(beside.left() - kGap - std::min(wanted.width(), left), beside.top()),
                      QSize(std::min(wanted.width(), left), wanted.height()));
    else
        outer = QRect(beside.topLeft(), wanted);
    outer.setSize(outer.size().boundedTo(room.size()));
    outer.moveLeft(std::clamp(outer.left(), room.left(), room.right() + 1 - outer.width()));
    outer.moveTop(std::clamp(outer.top(), room.top(), room.bottom() + 1 - outer.height()));
    resize(outer.size().shrunkBy(frame));
    move(outer.topLeft());
}

void ConversionsForm::ClearFinished() {
    for (ConversionRow* row : Rows())
        if (row->Ended())
            delete row;
    RowChanged();
}

void ConversionsForm::CloseQuietly() {
    close();
}

std::vector<ConversionRow*> ConversionsForm::Rows() const {
    std::vector<ConversionRow*> rows;
    for (int i = 0; i < ui_.RowLayout->count(); ++i)
        if (auto* row = dynamic_cast<ConversionRow*>(ui_.RowLayout->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

ConversionCounts ConversionsForm::Counts() const {
    ConversionCounts counts;
    for (const ConversionRow* row : Rows()) {
        switch (row->RowState()) {
        case ConversionRow::State::Waiting:
            ++counts.waiting;
            break;
        case ConversionRow::State::Running:
            ++counts.running;
            break;
        case ConversionRow::State::Done:
            ++counts.done;
            break;
        case ConversionRow::State::Failed:
            ++counts.failed;
            break;
        case ConversionRow::State::Stopped:
            ++counts.stopped;
            break;
        }
    }
    return counts;
}

void ConversionsForm::RowChanged() {
    int sum = 0, known = 0;
    for (const ConversionRow* row : Rows())
        if (row->RowState() == ConversionRow::State::Running && row->Permille()) {
            sum += *row->Permille();
            ++known;
        }
    const ConversionCounts counts = Counts();
    setWindowTitle(FromLocal(
        ConversionsTitle(counts, known > 0 ? std::optional<int>(sum / known) : std::nullopt)));
    ui_.ClearFinished->setEnabled(counts.done + counts.failed + counts.stopped > 0);
}

void ConversionsForm::RowEnded(bool succeeded, const std::string& output) {
    batch_.push_back({succeeded, output});
    // Once the road has started the next waiting conversion, if any.
    QTimer::singleShot(0, this, [this] { NotifyIfAllEnded(); });
}

void ConversionsForm::RowStopped() {
    // The user's own stop is told by its row alone; the others may have waited for it.
    QTimer::singleShot(0, this, [this] { NotifyIfAllEnded(); });
}

void ConversionsForm::NotifyIfAllEnded() {
    for (const ConversionRow* row : Rows())
        if (!row->Conversion().Ended())
            return;
    if (batch_.empty())
        return;
    const std::vector<EndedConversion> batch = std::move(batch_);
    batch_.clear();
    if (batch.size() == 1) {
        NotifyJobEnd(batch[0].succeeded ? JobEnd::ConversionDone : JobEnd::ConversionFailed,
                     batch[0].output);
        return;
    }
    const BatchNotice notice = BatchNoticeOf(batch);
    NotifyBatchEnd(notice.summary, notice.shownFile);
}

} // namespace vorlane::app
