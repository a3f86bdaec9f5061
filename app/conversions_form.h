// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one window of the run's conversions: a row for each, oldest first,
// from the click until the user clears it; the counts in the title.

#include <QFrame>
#include <QMargins>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/conversions_ui.h"
#include "convert/conversion.h"

namespace vorlane::app {

// How many rows stand in each state.
struct ConversionCounts {
    std::size_t running = 0, waiting = 0, done = 0, failed = 0, stopped = 0;
};

// "42 % — Conversions : 1 en cours, 2 en attente, 3 terminées, 1 échec,
// 1 arrêtée — Vorlane"; the share is that of the running rows whose length is known.
std::string ConversionsTitle(const ConversionCounts& counts, std::optional<int> permille);
// A batch's notification: "20 conversions terminées", "19 terminées, 1 échec".
std::string BatchSummary(std::size_t done, std::size_t failed);
// What several conversions that ended together tell: the summary, and a file
// done in the one folder of them all (empty where they went to several
// folders or none ended well).
struct EndedConversion {
    bool succeeded;
    std::string output;
};
struct BatchNotice {
    std::string summary;
    std::string shownFile;
};
BatchNotice BatchNoticeOf(const std::vector<EndedConversion>& ended);
// "Arrêter la conversion de « ... » ?", asked by the row's "Arrêter".
std::string StopQuestion(const std::string& source);
// The same for a conversion that waits for its turn.
std::string WaitingStopQuestion(const std::string& source);
// Asked when the main window closes while conversions wait.
std::string QuitQuestion(std::size_t waiting, std::size_t running);

class ConversionsForm;

// One conversion's row: the road's view of it.
class ConversionRow : public QFrame, public convert::ConversionView {
public:
    enum class State { Waiting, Running, Done, Failed, Stopped };

    ConversionRow(ConversionsForm& form, std::shared_ptr<convert::Conversion> conversion);
    ~ConversionRow() override;

    void ShowProgress(std::optional<int> permille, const std::string& elapsed,
                      const std::string& left) override;
    void ShowEnd(bool succeeded, const std::string& text) override;
    void ShowWaiting() override;
    void ShowStopped(const std::string& text) override;
    void ShowNote(const std::string& note) override;

    State RowState() const { return state_; }
    bool Ended() const {
        return state_ == State::Done || state_ == State::Failed || state_ == State::Stopped;
    }
    std::optional<int> Permille() const { return permille_; }
    const convert::Conversion& Conversion() const { return *conversion_; }
    const ConversionRowUi& Ui() const { return ui_; }

private:
    void StopClick();
    void SetState(State state, const char* shown);
    // What every end shows: its text, and nothing left to stop.
    void ShowEndText(const std::string& text);

    ConversionsForm& form_;
    ConversionRowUi ui_;
    std::shared_ptr<convert::Conversion> conversion_;
    std::string sourceName_;
    State state_ = State::Running;
    std::optional<int> permille_;
    QPointer<QMessageBox> stopQuestion_; // while it asks
    bool askedWaiting_ = false;          // the question open is the waiting one's
};

class ConversionsForm : public QWidget {
public:
    ConversionsForm();
    ~ConversionsForm() override;

    // A row for a conversion that has just started or waits. A hidden window
    // shows itself, without taking the focus, inside room (the screen's
    // available area) and beside the main window's frame `beside` where it
    // fits; frame: the window manager's frame around a window.
    convert::ConversionView& Add(std::shared_ptr<convert::Conversion> conversion, const QRect& room,
                                 const QRect& beside, QMargins frame);
    // Removes the rows whose conversion has ended.
    void ClearFinished();
    // The main window closes: the rows go without a question, encoders run on.
    void CloseQuietly();

    std::vector<ConversionRow*> Rows() const;
    ConversionCounts Counts() const;
    const ConversionsUi& Ui() const { return ui_; }

    // From the rows; a stopped row ends without a notification of its own.
    void RowChanged();
    void RowEnded(bool succeeded, const std::string& output);
    void RowStopped();

private:
    void Place(const QRect& room, const QRect& beside, QMargins frame);
    void NotifyIfAllEnded();

    ConversionsUi ui_;
    std::vector<EndedConversion> batch_; // the ends since the queue was last empty
};

} // namespace vorlane::app
