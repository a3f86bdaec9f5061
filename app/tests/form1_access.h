#pragma once

// What tests and benches reach inside a main window that the window shows
// to nobody else: the HTTP client, to hook its events and shorten its waits.

#include "app/form1.h"
#include "download/http/id_http.h"

namespace vorlane::app {

struct TForm1Access {
    static http::TIdHTTP& Client(TForm1& form) { return form.session_.IdHTTP; }
};

} // namespace vorlane::app
