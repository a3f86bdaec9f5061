// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/download_session.h"

#include "download/address.h"
#include "download/http/address.h"
#include "text/text_search.h"

#include <chrono>
#include <thread>

namespace vorlane::download {

using http::THTTPMethod;
using http::TIdHTTP;
using http::TWorkMode;

DownloadSession::DownloadSession(DownloadWindow& window, std::string siteHost, int sitePort)
    : window_(window), siteHost_(std::move(siteHost)), sitePort_(sitePort) {
    IdHTTP.ReadTimeout = kStallLimitMs;
    IdHTTP.OnRedirect = [this](TIdHTTP& s, std::string& dest, int& n, bool& handled,
                               THTTPMethod& method) {
        IdHTTPRedirect(s, dest, n, handled, method);
    };
    IdHTTP.OnWorkBegin = [this](TIdHTTP& s, TWorkMode mode, std::int64_t max) {
        IdHTTPWorkBegin(s, mode, max);
    };
    IdHTTP.OnWork = [this](TIdHTTP& s, TWorkMode mode, std::int64_t count) {
        IdHTTPWork(s, mode, count);
    };
    IdHTTP.OnWorkEnd = [this](TIdHTTP& s, TWorkMode mode) { IdHTTPWorkEnd(s, mode); };
    IdHTTP.OnResume = [this](TIdHTTP& s, int at, int of) { IdHTTPResume(s, at, of); };
    SetIdle({});
}

void DownloadSession::SetIdle(std::function<void()> idle) {
    IdHTTP.OnIdle = [this, idle = std::move(idle)] {
        if (idle)
            idle();
        // A close that came during these events ends the download here.
        CheckAbandoned();
    };
}

void DownloadSession::SpeedButton1Click() {
    if (running_)
        return; // the greyed button already prevents this; never nest two downloads
    running_ = true;
    window_.SetDownloadEnabled(false);
    requested_ = false;
    const std::string failure = Download();
    // A body that had begun has said it at its end already.
    if (cancelled_ && !attempt_.bodyBegun)
        window_.SetProgressText(std::string(kCancelledText));
    window_.CollapseWindow();
    window_.SetDownloadEnabled(true);
    if (requested_ && !abandoned_)
        window_.DownloadEnded(failure.empty(), SaveFileName);
    // Told once the window is back at rest; a user who quit or cancelled is told nothing.
    if (!failure.empty() && !abandoned_)
        window_.ShowMessage(failure);
    running_ = false;
    abandoned_ = false;
    cancelled_ = false;
}

void DownloadSession::Abandon() {
    if (running_)
        abandoned_ = true;
}

void DownloadSession::Cancel() {
    if (running_)
        cancelled_ = true;
}

void DownloadSession::CheckAbandoned() const {
    if (abandoned_)
        throw EDownloadAbandoned();
    if (cancelled_)
        throw EDownloadCancelled();
}

std::string DownloadSession::Download() {
    const std::string address = window_.AddressText();
    const AddressCheck check = CheckAddress(address);
    if (check.verdict == AddressVerdict::Empty) {
        window_.ShowMessage(std::string(kEmptyAddressMessage));
        return {};
    }
    VideoId = check.VideoId;
    if (check.verdict == AddressVerdict::BadSyntax) {
        window_.ShowMessage(SyntaxMessage(siteHost_, sitePort_));
        return {};
    }
    std::string chosen;
    if (!window_.ExecuteSaveDialog(VideoId + std::string(kVideoExtension), chosen))
        return {};
    SaveFileName = chosen;
    requested_ = true;
    attempt_ = {};
    attempt_.host = siteHost_;
    attempt_.redirectMaximum = IdHTTP.RedirectMaximum;
    std::exception_ptr failure;
    try {
        IdHTTP.Head(LookupAddress(siteHost_, sitePort_, VideoId));
        // No redirect to the video came: a page, or redirects cut off at the maximum.
        attempt_.answer = IdHTTP.Response.ResponseText;
        attempt_.answerCode = IdHTTP.Response.ResponseCode;
    } catch (...) {
        // Every failure ends the attempt here; what it was is told at the end of the click.
        failure = std::current_exception();
    }
    attempt_.cancelled = cancelled_;
    if (!attempt_.path.empty())
        attempt_.readBy = window_.ConversionReading(attempt_.path);
    return FailureMessage(attempt_, failure);
}

void DownloadSession::NoteDestination(const std::string& dest) {
    attempt_.destination = dest;
    try {
        attempt_.host = http::SplitAddress(dest).host;
    } catch (const http::EIdException&) {
        // A relative destination stays on the same server.
    }
}

void DownloadSession::IdHTTPRedirect(TIdHTTP& Sender, std::string& dest, int& NumRedirect,
                                     bool& Handled, THTTPMethod& VMethod) {
    NoteDestination(dest);
    // The transfer's own redirects, a 303 among them, are the client's to
    // follow: it sends the GET to the new address into the same file.
    const bool lookup = VMethod == THTTPMethod::hmHead;
    attempt_.requests = (lookup ? 0 : attempt_.lookupRequests) + NumRedirect;
    if (!lookup || !text::HasText(Sender.Response.ResponseText, "303") || dest.empty())
        return;
    // One download sends no more requests than the maximum, lookup included.
    const int left = attempt_.redirectMaximum - NumRedirect;
    if (left <= 0)
        return;
    attempt_.lookupRequests = NumRedirect;
    window_.ExpandWindow();
    Transfer(Sender, dest, left);
    Handled = false;
}

void DownloadSession::Transfer(TIdHTTP& client, const std::string& dest, int maxRequests) {
    attempt_.path = SaveFileName;
    DownloadStream = std::make_unique<TFileStream>(SaveFileName);
    // Whatever way Get ends: the client's setting back, the file closed.
    struct CloseWhenDone {
        TIdHTTP& client;
        int maximum;
        std::unique_ptr<TFileStream>& stream;
        std::int64_t& written;
        ~CloseWhenDone() {
            client.RedirectMaximum = maximum;
            written = stream->Written();
            stream.reset();
        }
    } closeWhenDone{client, client.RedirectMaximum, DownloadStream, attempt_.written};
    client.RedirectMaximum = maxRequests;
    client.Get(dest, *DownloadStream);
    // Get also returns normally on a redirect it did not follow (the
    // maximum), and on a success without a byte of body.
    const http::TIdHTTPResponse& r = client.Response;
    if (r.BodyEnd == http::TBodyEnd::beComplete && r.BodyCount > 0) {
        attempt_.transferred = true;
        return;
    }
    attempt_.answer = r.ResponseText;
    attempt_.answerCode = r.ResponseCode;
    attempt_.emptyAnswer = r.BodyEnd == http::TBodyEnd::beComplete;
}

void DownloadSession::IdHTTPWorkBegin(TIdHTTP&, TWorkMode AWorkMode, std::int64_t AWorkCountMax) {
    if (AWorkMode != TWorkMode::wmRead)
        return;
    attempt_.bodyBegun = true;
    attempt_.total = AWorkCountMax;
    window_.SetProgressMax(AWorkCountMax);
    window_.SetProgressPosition(0);
}

void DownloadSession::IdHTTPWork(TIdHTTP&, TWorkMode AWorkMode, std::int64_t AWorkCount) {
    if (AWorkMode != TWorkMode::wmRead)
        return;
    window_.SetProgressPosition(AWorkCount);
    window_.SetProgressText(ProgressText(AWorkCount, window_.ProgressMax()));
}

void DownloadSession::IdHTTPWorkEnd(TIdHTTP& Sender, TWorkMode AWorkMode) {
    if (AWorkMode == TWorkMode::wmRead) {
        // What the file holds, which after a failed write may be more than was counted.
        attempt_.written = DownloadStream ? DownloadStream->Written() : Sender.Response.BodyCount;
        if (cancelled_) {
            window_.SetProgressText(std::string(kCancelledText));
        } else if (Sender.Response.BodyEnd == http::TBodyEnd::beFailed) {
            // The bar stays where the last block left it.
            window_.SetProgressText(InterruptedText(attempt_.written, window_.ProgressMax()));
        } else {
            window_.SetProgressText(std::string(kCompletionText));
            window_.SetProgressPosition(window_.ProgressMax());
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseBeforeCollapseMs));
    window_.CollapseWindow();
    window_.SetDownloadEnabled(true);
}

} // namespace vorlane::download

namespace vorlane::download {

void DownloadSession::IdHTTPResume(TIdHTTP&, int ATry, int ATries) {
    attempt_.resumes = ATry;
    window_.SetProgressText(ResumeText(ATry, ATries));
}

} // namespace vorlane::download
