#pragma once

// The window of one conversion: it opens at the click, shows the encoder's
// progress and stays to say how the conversion ended.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "convert/conversion.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vorlane::app {

// The widgets of a conversion's window, apart from what it does.
struct ConversionFormUi {
    QLabel* SourceLabel = nullptr;
    QLabel* OutputLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* ElapsedLabel = nullptr;
    QLabel* LeftLabel = nullptr;
    QPlainTextEdit* EndText = nullptr;
    QPushButton* OpenFolder = nullptr; // once the conversion ended well
    void setupUi(QWidget* form);
};

class ConversionForm : public QWidget, public convert::ConversionView {
public:
    explicit ConversionForm(std::shared_ptr<convert::Conversion> conversion);
    ~ConversionForm() override;

    void ShowProgress(std::optional<int> permille, const std::string& elapsed,
                      const std::string& left) override;
    void ShowEnd(bool succeeded, const std::string& text) override;
    void ShowWaiting() override;
    void ShowStopped(const std::string& text) override;
    void ShowNote(const std::string& note) override;

    // The main window closes: this window goes without a question and the
    // encoder runs on to the end of its file.
    void CloseQuietly();

    const ConversionFormUi& Ui() const { return ui_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetTitle(const std::string& state);

    ConversionFormUi ui_;
    std::shared_ptr<convert::Conversion> conversion_;
    std::string sourceName_;
    bool quiet_ = false;
    QPointer<QMessageBox> stopQuestion_; // while it asks
};

// "Arrêter la conversion de « ... » ?", asked when its window is closed.
std::string StopQuestion(const std::string& source);
// The same for a conversion that waits for its turn.
std::string WaitingStopQuestion(const std::string& source);

} // namespace vorlane::app
