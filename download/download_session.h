// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The work behind the download button, the redirect hook and the progress
// handlers. One session per window; its state lives as long as the window.

#include "download/download_window.h"
#include "download/failure_text.h"
#include "download/file_stream.h"
#include "download/http/id_http.h"
#include "download/progress.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorlane::download {

// No data for this long ends a transfer; a stalled server would otherwise
// keep the button greyed and the program from ending.
inline constexpr int kStallLimitMs = http::kReadTimeoutMs;

// Ends a download that the user gave up by closing the window; it shows nothing.
class EDownloadAbandoned : public std::runtime_error {
public:
    EDownloadAbandoned() : std::runtime_error("Download abandoned") {}
};

// Ends a download that the user gave up with "Annuler" or Escape; it shows nothing.
class EDownloadCancelled : public std::runtime_error {
public:
    EDownloadCancelled() : std::runtime_error("Download cancelled") {}
};

class DownloadSession {
public:
    // Wires the client's redirect, work and idle events to this session.
    DownloadSession(DownloadWindow& window, std::string siteHost, int sitePort);
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // What the client runs while it waits (the window's anti-freeze); a
    // download that the user abandoned ends right after it.
    void SetIdle(std::function<void()> idle);

    void SpeedButton1Click();
    void IdHTTPRedirect(http::TIdHTTP& Sender, std::string& dest, int& NumRedirect, bool& Handled,
                        http::THTTPMethod& VMethod);
    void IdHTTPWorkBegin(http::TIdHTTP& Sender, http::TWorkMode AWorkMode,
                         std::int64_t AWorkCountMax);
    void IdHTTPWork(http::TIdHTTP& Sender, http::TWorkMode AWorkMode, std::int64_t AWorkCount);
    void IdHTTPWorkEnd(http::TIdHTTP& Sender, http::TWorkMode AWorkMode);
    void IdHTTPResume(http::TIdHTTP& Sender, int ATry, int ATries);

    bool Running() const { return running_; }

    // The user has asked to quit: the download in progress ends after the
    // client's next idle turn.
    void Abandon();
    // "Annuler" or Escape: the download in progress ends after the client's
    // next idle turn, keeping what came, without a box.
    void Cancel();

    http::TIdHTTP IdHTTP;
    std::string VideoId;
    std::string SaveFileName;
    // NAME.part while the body comes; the chosen name takes it when it is whole.
    std::unique_ptr<TPartFile> DownloadStream;

private:
    // The click's work up to its end; returns what to tell the user, if anything.
    std::string Download();
    // Follows the server that the client talks to next.
    void NoteDestination(const std::string& dest);
    void CheckAbandoned() const;
    // The whole body takes the chosen name; false, with the failure kept, when it cannot.
    bool Finish();
    // Brings the rate beside the count up to date, once a second while a body comes.
    void ShowRate();
    // Fetches dest into the output file with at most maxRequests requests.
    void Transfer(http::TIdHTTP& client, const std::string& dest, int maxRequests);

    DownloadWindow& window_;
    std::string siteHost_;
    int sitePort_;
    bool running_ = false;
    bool abandoned_ = false;
    bool cancelled_ = false;
    // The body came whole, but could not take the chosen name.
    std::exception_ptr finishFailure_;
    std::string lookup_; // the address of the click's lookup: what a .part is of
    // The counts at each update of the rate, over its window, oldest first.
    struct RateSample {
        std::chrono::steady_clock::time_point at;
        std::int64_t count;
    };
    std::deque<RateSample> rateSamples_;
    std::int64_t lastCount_ = 0;
    bool bodyRunning_ = false;
    DownloadAttempt attempt_; // of the click in progress
    // The click got as far as the lookup: its end is told to the desktop.
    bool requested_ = false;
};

} // namespace vorlane::download
