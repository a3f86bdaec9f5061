// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The work events and idle calls of an HTTP client, recorded as text.

#include <cstdint>
#include <string>
#include <vector>

#include "download/http/id_http.h"

namespace vorlane::test {

struct WorkEvents {
    std::vector<std::string> log; // "begin MAX" ("write begin MAX"), "work COUNT", "end"
    bool ended = false;
    bool idleAfterEnd = false; // an idle call came after the end of a body
    int idles = 0;

    void Attach(http::TIdHTTP& client) {
        using http::TIdHTTP;
        using http::TWorkMode;
        client.OnWorkBegin = [this](TIdHTTP&, TWorkMode mode, std::int64_t max) {
            log.push_back(std::string(mode == TWorkMode::wmRead ? "" : "write ") + "begin " +
                          std::to_string(max));
        };
        client.OnWork = [this](TIdHTTP&, TWorkMode, std::int64_t count) {
            log.push_back("work " + std::to_string(count));
        };
        client.OnWorkEnd = [this](TIdHTTP&, TWorkMode) {
            log.push_back("end");
            ended = true;
        };
        client.OnIdle = [this] {
            ++idles;
            if (ended)
                idleAfterEnd = true;
        };
    }
};

} // namespace vorlane::test
