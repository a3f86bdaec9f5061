#pragma once

// The one main window: its controls, the window operations the handlers use,
// the message and error boxes, and the single place where handlers run.

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/controls.h"
#include "app/qt_event_loop.h"
#include "convert/conversion_session.h"
#include "convert/conversion_window.h"
#include "download/address.h"
#include "download/download_session.h"
#include "download/download_window.h"
#include "download/http/id_http.h"
#include "text/text_search.h"

class QFileDialog;
class QFrame;
class QGroupBox;
class QRadioButton;
class QTabWidget;
class QToolButton;

namespace vorlane::app {

class ConversionForm;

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
    // The layout is drawn for a window font whose text height is 14 px.
    static constexpr int kLayoutTextHeight = 14;

    explicit TForm1(std::string siteHost = std::string(download::kVideoSiteHost),
                    int sitePort = download::kVideoSitePort, QWidget* parent = nullptr);
    ~TForm1() override;

    // Window operations.
    void ExpandWindow() override;
    void CollapseWindow() override;
    void ShowMessage(const std::string& text) override;
    bool ExecuteSaveDialog(const std::string& proposedName, std::string& chosenPath) override;

    // Runs a handler; an escaping exception goes to the error box (EAbort to nowhere).
    void Dispatch(const std::function<void()>& handler);

    // Handlers.
    void FormCreate();
    void OpenAsClick();
    void SaveAsClick();
    void SpeedButton2Click();
    void SpeedButton1Click();
    void IdHTTPRedirect(http::TIdHTTP& Sender, std::string& dest, int& NumRedirect, bool& Handled,
                        http::THTTPMethod& VMethod);
    void IdHTTPWorkBegin(http::TIdHTTP& Sender, http::TWorkMode AWorkMode,
                         std::int64_t AWorkCountMax);
    void IdHTTPWork(http::TIdHTTP& Sender, http::TWorkMode AWorkMode, std::int64_t AWorkCount);
    void IdHTTPWorkEnd(http::TIdHTTP& Sender, http::TWorkMode AWorkMode);
    // Shows the folder chooser with path selected; on a confirmed choice with a
    // file-system path, path takes it (without a closing '/') and the answer is true.
    bool SelectFolder(std::string& path);

    // Text helpers, pure.
    static std::string CopyBefore(std::string S, std::string Pattern) {
        return text::CopyBefore(std::move(S), std::move(Pattern));
    }
    static std::string CopyAfter(std::string S, std::string Pattern) {
        return text::CopyAfter(std::move(S), std::move(Pattern));
    }
    static bool HasText(std::string S, std::string Pattern) {
        return text::HasText(std::move(S), std::move(Pattern));
    }

    // Accessors for the handlers.
    std::string SourceText() const override;
    std::string DestinationText() const override;
    std::string ConversionBaseName() const override { return BaseName; }
    std::string AddressText() const override;
    bool CodecChecked(int index) const override; // 0..2 for Codec1..Codec3
    bool AskYesNo(const std::string& name, const std::string& text) override;
    convert::ConversionView&
    OpenConversionWindow(std::shared_ptr<convert::Conversion> conversion) override;
    // Encoders started from this window that have not ended yet.
    std::size_t ConversionsRunning() const { return conversions_.Running(); }
    // The conversions' windows that are open, oldest first.
    std::vector<ConversionForm*> ConversionForms() const;
    void SetDownloadEnabled(bool enabled) override;
    void SetProgressText(const std::string& text) override;
    // Byte counts, kept exact; the bar itself is scaled down when they pass its int range.
    void SetProgressMax(std::int64_t max) override;
    void SetProgressPosition(std::int64_t position) override;
    std::int64_t ProgressMax() const override;
    std::int64_t ProgressPosition() const;
    const std::string& SiteHost() const { return siteHost_; }
    int SitePort() const { return sitePort_; }

    // The program file whose folder holds the encoder and opens the folder
    // chooser; empty means this executable. Tests point it at a scratch folder.
    std::string ProgramFile;
    std::string ProgramFilePath() const override;

    // Name of the last source file chosen in the open dialog, cut before its first dot.
    std::string BaseName;

    // What the open dialog proposes next: "lol", then the last confirmed path.
    const std::string& OpenDialogFileName() const { return openFileName_; }

    // Text height ratio applied to the layout at creation (1 with a 14-px font).
    double Scale() const { return scale_; }

    // The download of the last click.
    const std::string& VideoId() const { return session_.VideoId; }
    const std::string& SaveFileName() const { return session_.SaveFileName; }
    // True from the first step of a download click until it has returned.
    bool DownloadRunning() const { return session_.Running(); }

    // The download's HTTP client; the window is its only user.
    http::TIdHTTP IdHTTP;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildLayout();
    // The dialogs are built on first use: each costs more than the rest of the window.
    QFileDialog* OpenDialog();
    QFileDialog* SaveDialog();
    QRect Scaled(int left, int top, int width, int height) const;

    std::string siteHost_;
    int sitePort_;
    double scale_ = 1.0;
    std::string openFileName_;

    QTabWidget* PageControl1_ = nullptr;
    QWidget* TabSheet1_ = nullptr;
    QToolButton* OpenAs_ = nullptr;
    QToolButton* SaveAs_ = nullptr;
    QToolButton* SpeedButton2_ = nullptr;
    TLabeledEdit* ConvertSRC_ = nullptr;
    TLabeledEdit* OutSrc_ = nullptr;
    QGroupBox* Codec_ = nullptr;
    QRadioButton* Codec1_ = nullptr;
    QRadioButton* Codec2_ = nullptr;
    QRadioButton* Codec3_ = nullptr;
    QWidget* YouTube_ = nullptr;
    QGroupBox* GroupBox1_ = nullptr;
    TAutoLabel* Label1_ = nullptr;
    QToolButton* SpeedButton1_ = nullptr;
    TLabeledEdit* YouTubeURL_ = nullptr;
    QWidget* TabSheet2_ = nullptr;
    QLabel* Image1_ = nullptr;
    TAutoLabel* About_ = nullptr;
    QFrame* Panel1_ = nullptr;
    TAutoLabel* LabelTailleTelecharge_ = nullptr;
    TProgressBar* ProgressBarDownload_ = nullptr;
    TIdAntiFreeze* IdAntiFreeze_ = nullptr;
    QFileDialog* OpenDialog_ = nullptr;
    QFileDialog* SaveDialog_ = nullptr;

    std::int64_t progressMax_ = 100;
    std::int64_t progressPosition_ = 0;
    int progressShift_ = 0; // the bar shows byte counts shifted right by this

    download::DownloadSession session_;
    // Declared in this order: a conversion stops watching through the loop when it goes.
    QtEventLoop conversionLoop_;
    convert::ConversionSession conversions_{*this, conversionLoop_};
    std::vector<QPointer<ConversionForm>> conversionForms_;
    bool closeWhenIdle_ = false;    // a close arrived while a download ran
    bool largeIconsPending_ = true; // the icon's larger sizes come after the first paint
};

// The seven lines of the About page, joined by CR LF.
std::string AboutText();

} // namespace vorlane::app
