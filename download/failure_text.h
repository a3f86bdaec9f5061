// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the user is told when a download has not worked. The session records
// how far a click got; these functions turn that and the failure that ended
// it into one short French message.

#include <cstdint>
#include <exception>
#include <string>

#include "download/http/id_http.h"

namespace vorlane::download {

// How far one download click got.
struct DownloadAttempt {
    std::string host;            // the server of the request sent last
    std::string destination;     // the address of the last redirect followed or fetched
    std::string path;            // the output file, once the redirect hook has opened it
    std::string partPath;        // where its bytes go until the body is whole
    std::int64_t keptBefore = 0; // bytes of an earlier download taken up
    bool bodyBegun = false;      // the transfer's body had begun
    std::int64_t written = 0;    // body bytes in the file: its size
    std::int64_t total = 0;      // the announced length, 0 when none
    bool transferred = false;    // the video came, at least one byte of it
    std::string answer;          // the status line that came in place of the video
    int answerCode = -1;         // and its status code
    bool emptyAnswer = false;    // that answer was a success whose body was empty
    int requests = 0;            // sent so far by the lookup and the transfer together
    int lookupRequests = 0;      // of those, the lookup's, once the transfer has begun
    int redirectMaximum = http::kRedirectMaximum; // the most that one download sends
    int resumes = 0;        // tries made to take up the body where it broke off
    bool cancelled = false; // the user gave the download up
    std::string readBy;     // the output of a conversion of ours that reads path
};

// The message for the end of a click, or empty when there is nothing to say:
// the video was transferred (the failure that follows on purpose is not one).
// failure is what the lookup raised, null when it returned normally.
std::string FailureMessage(const DownloadAttempt& attempt, const std::exception_ptr& failure);

} // namespace vorlane::download
