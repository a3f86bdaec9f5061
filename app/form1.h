// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one main window: its handlers, the window operations that the sessions
// use, the message and error boxes, and the single place where handlers run.
// The controls and their layout are in Form1Ui.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/drops.h"
#include "app/form1_ui.h"
#include "app/qt_event_loop.h"
#include "convert/conversion_session.h"
#include "convert/conversion_window.h"
#include "download/address.h"
#include "download/download_session.h"
#include "download/download_window.h"
#include "text/text_search.h"

class QFileDialog;
class QTimer;

namespace vorlane::app {

class ConversionsForm;
class TIdAntiFreeze;

// The silent kind of error: it ends a handler and shows nothing.
class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
};

// The error box's text: a full stop is added when the last byte sorts after '.'.
std::string ErrorBoxText(const std::string& message);

class TForm1 : public QWidget, public download::DownloadWindow, public convert::ConversionWindow {
public:
    // Outer heights; the client area is 33 px less (the frame the layout was drawn for).
    static constexpr int kCollapsedHeight = 221;
    static constexpr int kExpandedHeight = 284;
    static constexpr int kFrameHeight = 33;

    explicit TForm1(std::string siteHost = std::string(download::kVideoSiteHost),
                    int sitePort = download::kVideoSitePort, QWidget* parent = nullptr);
    ~TForm1() override;

    // Window operations.
    void ExpandWindow() override;
    void CollapseWindow() override;
    void ShowMessage(const std::string& text) override;
    bool ExecuteSaveDialog(const std::string& proposedName, std::string& chosenPath) override;

    // Runs a handler; an escaping exception goes to the error box (EAbort to nowhere),
    // unless *shown already holds its text (the same cause for every file of a
    // drop is told once); *shown then holds it.
    void Dispatch(const std::function<void()>& handler, std::string* shown = nullptr);

    // Handlers.
    void FormCreate();
    void OpenAsClick();
    void SaveAsClick();
    void SpeedButton2Click();
    void SpeedButton1Click();
    // "Annuler" in the progress panel, and Escape, while a download runs.
    void ButtonAnnulerClick();
    // The open dialog's confirmed choice of path, also made by a drop.
    void ChooseSource(const QString& path);
    // Files named on the command line: the "Convertir" page, as a drop of them.
    void OpenFiles(const QStringList& paths);
    // Another launch's files, as if named on our command line; the window
    // comes forward (with no file too).
    void TakeHandOver(const QStringList& paths);
    // Shows the folder chooser with path selected; on a confirmed choice with a
    // file-system path, path takes it (without a closing '/') and the answer is true.
    bool SelectFolder(std::string& path);

    // Accessors for the handlers.
    convert::ConversionRequest RequestedConversion() const override;
    std::string ConversionReading(const std::string& path) const override {
        return conversions_.ConversionReading(path);
    }
    std::string AddressText() const override;
    bool AskYesNo(const std::string& name, const std::string& text) override;
    convert::ConversionView&
    OpenConversionWindow(std::shared_ptr<convert::Conversion> conversion) override;
    void SetDownloadEnabled(bool enabled) override;
    void SetProgressText(const std::string& text) override;
    void SetRateText(const std::string& text) override;
    // Byte counts, kept exact by the bar.
    void SetProgressMax(std::int64_t max) override;
    void SetProgressPosition(std::int64_t position) override;
    std::int64_t ProgressMax() const override;
    void DownloadEnded(bool done, const std::string& path) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend struct TForm1Access;

    // Text helper, pure.
    static std::string CopyBefore(std::string S, std::string Pattern) {
        return text::CopyBefore(std::move(S), std::move(Pattern));
    }
    std::string ProgramFilePath() const;
    // The window of the run's conversions, once the first has started.
    ConversionsForm* Conversions() const { return conversionsForm_; }
    // Whether the user lets the main window close while conversions wait.
    bool MayCloseWithWaiting();
    // The components without a place in the layout, and the controls' events.
    void WireComponents();
    void AcceptDrops();
    DropPlan PlanFor(const QMimeData* data) const;
    // A drag at this point of the window: a tab under it opens after a rest.
    void RestOnTab(QPoint at);
    void ApplyDrop(const DropPlan& plan);
    // The box that names the files of a drop that are left out.
    void RefuseFiles(const std::string& text);
    // The dialogs are built on first use: each costs more than the rest of the window.
    QFileDialog* OpenDialog();
    QFileDialog* SaveDialog();

    // The program file whose folder holds the encoder and opens the folder
    // chooser; empty means this executable.
    std::string ProgramFile;
    // Name of the last source file chosen in the open dialog, cut before its first dot.
    std::string BaseName;

    Form1Ui ui_;
    std::string openFileName_;
    TIdAntiFreeze* IdAntiFreeze_ = nullptr;
    QFileDialog* OpenDialog_ = nullptr;
    QFileDialog* SaveDialog_ = nullptr;
    QTimer* dragTabTimer_ = nullptr;
    int dragTab_ = -1; // the tab that a drag rests on

    download::DownloadSession session_;
    // Declared in this order: a conversion stops watching through the loop when it goes.
    QtEventLoop conversionLoop_;
    convert::ConversionSession conversions_{*this, conversionLoop_};
    ConversionsForm* conversionsForm_ = nullptr; // a window of its own, deleted with this one
    bool closeWhenIdle_ = false;                 // a close arrived while a download ran
    bool largeIconsPending_ = true; // the icon's larger sizes come after the first paint
};

// The seven lines of the About page, joined by CR LF.
std::string AboutText();

} // namespace vorlane::app
