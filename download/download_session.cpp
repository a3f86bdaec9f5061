#include "download/download_session.h"

#include "download/address.h"
#include "text/text_search.h"

#include <chrono>
#include <thread>

namespace vorlane::download {

using http::THTTPMethod;
using http::TIdHTTP;
using http::TWorkMode;

DownloadSession::DownloadSession(DownloadWindow& window, TIdHTTP& client, std::string siteHost,
                                 int sitePort)
    : window_(window), client_(client), siteHost_(std::move(siteHost)), sitePort_(sitePort) {
    client_.OnRedirect = [this](TIdHTTP& s, std::string& dest, int& n, bool& handled,
                                THTTPMethod& method) {
        IdHTTPRedirect(s, dest, n, handled, method);
    };
    client_.OnWorkBegin = [this](TIdHTTP& s, TWorkMode mode, std::int64_t max) {
        IdHTTPWorkBegin(s, mode, max);
    };
    client_.OnWork = [this](TIdHTTP& s, TWorkMode mode, std::int64_t count) {
        IdHTTPWork(s, mode, count);
    };
    client_.OnWorkEnd = [this](TIdHTTP& s, TWorkMode mode) { IdHTTPWorkEnd(s, mode); };
}

void DownloadSession::SpeedButton1Click() {
    if (running_)
        return; // the greyed button already prevents this; never nest two downloads
    running_ = true;
    window_.SetDownloadEnabled(false);
    Download();
    window_.CollapseWindow();
    window_.SetDownloadEnabled(true);
    running_ = false;
}

void DownloadSession::Download() {
    const std::string address = window_.AddressText();
    const AddressCheck check = CheckAddress(address);
    if (check.Verdict == AddressVerdict::Empty) {
        window_.ShowMessage(std::string(kEmptyAddressMessage));
        return;
    }
    VideoId = check.VideoId;
    if (check.Verdict == AddressVerdict::BadSyntax) {
        window_.ShowMessage(SyntaxMessage(siteHost_, sitePort_));
        return;
    }
    std::string chosen;
    if (!window_.ExecuteSaveDialog(VideoId + std::string(kVideoExtension), chosen))
        return;
    SaveFileName = chosen;
    try {
        client_.Head(LookupAddress(siteHost_, sitePort_, VideoId));
    } catch (...) {
        // Network and file failures end the click silently.
    }
}

void DownloadSession::IdHTTPRedirect(TIdHTTP& Sender, std::string& dest, int& /*NumRedirect*/,
                                     bool& Handled, THTTPMethod& /*VMethod*/) {
    if (!text::HasText(Sender.Response.ResponseText, "303"))
        return;
    window_.ExpandWindow();
    DownloadStream = std::make_unique<TFileStream>(SaveFileName);
    struct CloseWhenDone {
        std::unique_ptr<TFileStream>& stream;
        ~CloseWhenDone() { stream.reset(); }
    } closeWhenDone{DownloadStream};
    Sender.Get(dest, *DownloadStream);
    Handled = false;
}

void DownloadSession::IdHTTPWorkBegin(TIdHTTP&, TWorkMode AWorkMode, std::int64_t AWorkCountMax) {
    if (AWorkMode != TWorkMode::wmRead)
        return;
    window_.SetProgressMax(AWorkCountMax);
    window_.SetProgressPosition(0);
}

void DownloadSession::IdHTTPWork(TIdHTTP&, TWorkMode AWorkMode, std::int64_t AWorkCount) {
    if (AWorkMode != TWorkMode::wmRead)
        return;
    window_.SetProgressPosition(AWorkCount);
    window_.SetProgressText(ProgressText(AWorkCount, window_.ProgressMax()));
}

void DownloadSession::IdHTTPWorkEnd(TIdHTTP&, TWorkMode AWorkMode) {
    if (AWorkMode == TWorkMode::wmRead) {
        window_.SetProgressText(std::string(kCompletionText));
        window_.SetProgressPosition(window_.ProgressMax());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseBeforeCollapseMs));
    window_.CollapseWindow();
    window_.SetDownloadEnabled(true);
}

} // namespace vorlane::download
