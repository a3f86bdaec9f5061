#pragma once

// The work behind the download button, the redirect hook and the progress
// handlers. One session per window; its state lives as long as the window.

#include "download/download_window.h"
#include "download/failure_text.h"
#include "download/file_stream.h"
#include "download/http/id_http.h"

#include <memory>
#include <string>

namespace vorlane::download {

class DownloadSession {
public:
    // Wires the client's redirect and work events to this session.
    DownloadSession(DownloadWindow& window, http::TIdHTTP& client, std::string siteHost,
                    int sitePort);

    void SpeedButton1Click();
    void IdHTTPRedirect(http::TIdHTTP& Sender, std::string& dest, int& NumRedirect, bool& Handled,
                        http::THTTPMethod& VMethod);
    void IdHTTPWorkBegin(http::TIdHTTP& Sender, http::TWorkMode AWorkMode,
                         std::int64_t AWorkCountMax);
    void IdHTTPWork(http::TIdHTTP& Sender, http::TWorkMode AWorkMode, std::int64_t AWorkCount);
    void IdHTTPWorkEnd(http::TIdHTTP& Sender, http::TWorkMode AWorkMode);

    bool Running() const { return running_; }

    std::string VideoId;
    std::string SaveFileName;
    std::unique_ptr<TFileStream> DownloadStream;

private:
    // The click's work up to its end; returns what to tell the user, if anything.
    std::string Download();
    // Follows the server that the client talks to next.
    void NoteDestination(const std::string& dest);

    DownloadWindow& window_;
    http::TIdHTTP& client_;
    std::string siteHost_;
    int sitePort_;
    bool running_ = false;
    DownloadAttempt attempt_; // of the click in progress
};

} // namespace vorlane::download
