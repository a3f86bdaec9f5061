// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/download_session.h"

#include "download/address.h"
#include "download/http/address.h"
#include "text/text_search.h"

#include <algorithm>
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
        // A stalled body shows its rate falling.
        ShowRate();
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
    finishFailure_ = nullptr;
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
    lookup_ = LookupAddress(siteHost_, sitePort_, VideoId);
    try {
        IdHTTP.Head(lookup_);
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
    DownloadStream = std::make_unique<TPartFile>(SaveFileName);
    attempt_.partPath = DownloadStream->PartPath();
    // Whatever way Get ends: the client's setting back, the file closed.
    struct CloseWhenDone {
        TIdHTTP& client;
        int maximum;
        std::unique_ptr<TPartFile>& stream;
        std::int64_t& written;
        ~CloseWhenDone() {
            client.RedirectMaximum = maximum;
            written = stream->Written();
            stream.reset();
        }
    } closeWhenDone{client, client.RedirectMaximum, DownloadStream, attempt_.written};
    client.RedirectMaximum = maxRequests;
    // The bytes of an earlier download of this video into this name are taken up.
    std::string validator;
    if (const std::int64_t kept = DownloadStream->KeptFor(lookup_, validator); kept > 0) {
        attempt_.keptBefore = kept;
        client.GetRest(dest, DownloadStream->Stream(), validator);
    } else {
        client.Get(dest, DownloadStream->Stream());
    }
    // Get also returns normally on a redirect it did not follow (the
    // maximum), and on a success without a byte of body.
    const http::TIdHTTPResponse& r = client.Response;
    if (finishFailure_)
        std::rethrow_exception(finishFailure_);
    if (r.BodyEnd == http::TBodyEnd::beComplete && r.BodyCount > 0) {
        attempt_.transferred = true;
        return;
    }
    attempt_.answer = r.ResponseText;
    attempt_.answerCode = r.ResponseCode;
    attempt_.emptyAnswer = r.BodyEnd == http::TBodyEnd::beComplete;
}

void DownloadSession::IdHTTPWorkBegin(TIdHTTP& Sender, TWorkMode AWorkMode,
                                      std::int64_t AWorkCountMax) {
    if (AWorkMode != TWorkMode::wmRead)
        return;
    if (DownloadStream)
        DownloadStream->Note(Sender.Response.Validator, lookup_);
    attempt_.bodyBegun = true;
    attempt_.total = AWorkCountMax;
    bodyRunning_ = true;
    rateSamples_.clear();
    window_.SetRateText({});
    window_.SetProgressMax(AWorkCountMax);
    window_.SetProgressPosition(0);
}

void DownloadSession::IdHTTPWork(TIdHTTP&, TWorkMode AWorkMode, std::int64_t AWorkCount) {
    if (AWorkMode != TWorkMode::wmRead)
        return;
    window_.SetProgressPosition(AWorkCount);
    window_.SetProgressText(ProgressText(AWorkCount, window_.ProgressMax()));
    lastCount_ = AWorkCount;
    // Measured from the first count, so that bytes kept from before do not count.
    if (rateSamples_.empty())
        rateSamples_.push_back({std::chrono::steady_clock::now(), AWorkCount});
    ShowRate();
}

void DownloadSession::ShowRate() {
    if (!bodyRunning_ || rateSamples_.empty())
        return;
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    if (now - rateSamples_.back().at < milliseconds(kRateIntervalMs))
        return;
    rateSamples_.push_back({now, lastCount_});
    while (rateSamples_.size() > 2 && now - rateSamples_[1].at >= milliseconds(kRateWindowMs))
        rateSamples_.pop_front();
    const RateSample& from = rateSamples_.front();
    const std::int64_t total = window_.ProgressMax();
    const auto ms = std::chrono::duration_cast<milliseconds>(now - from.at).count();
    window_.SetRateText(RateText(lastCount_ - from.count, ms,
                                 total > 0 ? std::max<std::int64_t>(total - lastCount_, 0) : -1));
}

void DownloadSession::IdHTTPWorkEnd(TIdHTTP& Sender, TWorkMode AWorkMode) {
    if (AWorkMode == TWorkMode::wmRead) {
        bodyRunning_ = false;
        window_.SetRateText({});
        // What the file holds, which after a failed write may be more than was counted.
        attempt_.written = DownloadStream ? DownloadStream->Written() : Sender.Response.BodyCount;
        const std::string part = DownloadStream && attempt_.written > 0
                                     ? text::NamePart(DownloadStream->PartPath())
                                     : "";
        if (cancelled_) {
            window_.SetProgressText(part.empty() ? std::string(kCancelledText)
                                                 : CancelledKeptText(part));
        } else if (Sender.Response.BodyEnd == http::TBodyEnd::beFailed) {
            // The bar stays where the last block left it.
            window_.SetProgressText(InterruptedText(attempt_.written, window_.ProgressMax(), part));
        } else if (!Finish()) {
            // Never told as done: what came is nowhere the user can find it.
            window_.SetProgressText(std::string(kVanishedText));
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

bool DownloadSession::Finish() {
    if (!DownloadStream)
        return true;
    try {
        DownloadStream->Finish();
        return true;
    } catch (...) {
        finishFailure_ = std::current_exception();
        return false;
    }
}

void DownloadSession::IdHTTPResume(TIdHTTP&, int ATry, int ATries) {
    attempt_.resumes = ATry;
    window_.SetProgressText(ResumeText(ATry, ATries));
}

} // namespace vorlane::download
