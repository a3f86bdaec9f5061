#include "download/download_session.h"

#include "download/address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlane::download {
namespace {

using http::THTTPMethod;
using http::TIdHTTP;
using http::TWorkMode;

// Records what the handlers do to the window, in order.
class RecordingWindow : public DownloadWindow {
public:
    std::string AddressText() const override { return address; }
    void SetDownloadEnabled(bool enabled) override {
        log.push_back(enabled ? "enable" : "disable");
        this->enabled = enabled;
    }
    void ShowMessage(const std::string& text) override { log.push_back("message " + text); }
    bool ExecuteSaveDialog(const std::string& proposed, std::string& chosen) override {
        log.push_back("dialog " + proposed);
        chosen = savePath;
        return !savePath.empty();
    }
    void ExpandWindow() override { log.push_back("expand"); }
    void CollapseWindow() override { log.push_back("collapse"); }
    void SetProgressText(const std::string& text) override { log.push_back("text " + text); }
    void SetProgressMax(std::int64_t value) override {
        max = value;
        log.push_back("max " + std::to_string(value));
    }
    std::int64_t ProgressMax() const override { return max; }
    void SetProgressPosition(std::int64_t value) override {
        log.push_back("position " + std::to_string(value));
    }

    std::string address;
    std::string savePath;
    std::int64_t max = 100;
    bool enabled = true;
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

class DownloadSessionTest : public ::testing::Test {
protected:
    RecordingWindow window;
    TIdHTTP client;
    DownloadSession session{window, client, "127.0.0.1", 9};
};

TEST_F(DownloadSessionTest, WorkEventsDriveTheProgressPanel) {
    client.OnWorkBegin(client, TWorkMode::wmRead, 70000);
    client.OnWork(client, TWorkMode::wmRead, 4232);
    client.OnWork(client, TWorkMode::wmRead, 37000);
    client.OnWorkEnd(client, TWorkMode::wmRead);
    EXPECT_EQ(window.log, (Log{"max 70000", "position 0", "position 4232", "text 4232 / 70000",
                               "position 37000", "text 37000 / 70000",
                               "text " + std::string(kCompletionText), "position 70000",
                               "collapse", "enable"}));
}

TEST_F(DownloadSessionTest, WriteDirectionOnlyEndsTheTransferDisplay) {
    client.OnWorkBegin(client, TWorkMode::wmWrite, 10);
    client.OnWork(client, TWorkMode::wmWrite, 5);
    client.OnWorkEnd(client, TWorkMode::wmWrite);
    EXPECT_EQ(window.log, (Log{"collapse", "enable"}));
}

TEST_F(DownloadSessionTest, AddressMistakesAreReportedWithoutRequest) {
    window.address = "";
    session.SpeedButton1Click();
    window.address = "watch?v=tooshort";
    session.SpeedButton1Click();
    EXPECT_EQ(window.log,
              (Log{"disable", "message " + std::string(kEmptyAddressMessage), "collapse", "enable",
                   "disable", "message " + SyntaxMessage("127.0.0.1", 9), "collapse", "enable"}));
    EXPECT_EQ(session.VideoId, "tooshort");
    EXPECT_TRUE(session.SaveFileName.empty());
}

TEST_F(DownloadSessionTest, CancelledSaveDialogSendsNothing) {
    window.address = "http://www.youtube.com/watch?v=QjA5faZF1A8";
    session.SaveFileName = "/earlier/choice.flv";
    session.SpeedButton1Click();
    EXPECT_EQ(window.log, (Log{"disable", "dialog QjA5faZF1A8.flv", "collapse", "enable"}));
    EXPECT_EQ(session.SaveFileName, "/earlier/choice.flv");
}

TEST_F(DownloadSessionTest, RedirectHookIgnoresAnythingBut303) {
    for (const char* status : {"HTTP/1.1 301 Moved Permanently", "HTTP/1.1 302 Found",
                               "HTTP/1.1 307 Temporary Redirect"}) {
        client.Response.ResponseText = status;
        std::string dest = "http://127.0.0.1:9/elsewhere";
        int count = 1;
        bool handled = true;
        THTTPMethod method = THTTPMethod::hmHead;
        client.OnRedirect(client, dest, count, handled, method);
        EXPECT_TRUE(handled) << status;
        EXPECT_EQ(dest, "http://127.0.0.1:9/elsewhere");
        EXPECT_EQ(method, THTTPMethod::hmHead);
    }
    EXPECT_TRUE(window.log.empty());
}

TEST_F(DownloadSessionTest, UncreatableFileEndsTheAttemptBeforeAnyRequest) {
    session.SaveFileName = "/nonexistent-vorlane-folder/clip.flv";
    client.Response.ResponseText = "HTTP/1.1 303 See Other";
    std::string dest = "http://127.0.0.1:9/video.flv";
    int count = 1;
    bool handled = true;
    THTTPMethod method = THTTPMethod::hmHead;
    EXPECT_THROW(client.OnRedirect(client, dest, count, handled, method), EFCreateError);
    EXPECT_TRUE(handled);
    EXPECT_EQ(session.DownloadStream, nullptr);
    EXPECT_EQ(window.log, (Log{"expand"}));
}

} // namespace
} // namespace vorlane::download
