#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "convert/encoder.h"
#include "convert/tests/scratch.h"
#include "convert/tests/stand_in.h"

namespace vorlane::convert {
namespace {

using Args = std::vector<std::string>;
using testing::ScopedPath;
using testing::ScratchDir;

using test_media::kWatchedFd;
using test_media::LaunchRecord;

std::vector<LaunchRecord> WaitForRecords(const std::string& records, const std::string& name,
                                         std::size_t count) {
    return test_media::WaitForRecords(records, name, count, std::chrono::seconds(10));
}

// Each started program must see exactly these arguments and no stray descriptor.
void ExpectRun(const LaunchRecord& record, const Args& args) {
    EXPECT_EQ(record.Arguments, args);
    EXPECT_FALSE(record.InheritedWatchedFd);
}

// After StartDetached returns, this process must have no child left at all:
// the middle process is reaped and the encoder belongs to someone else.
void ExpectNoChildOfOurs() {
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        records_ = dir_.Folder("records");
        bin_ = dir_.Folder("bin");
        app_ = dir_.Folder("app");
        test_media::WriteRecordingStandIn(app_ + "ffmpeg", records_, "ffmpeg");
        // Without CLOEXEC on purpose: the launch itself must close it.
        const int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup2(fd, kWatchedFd), kWatchedFd);
        ::close(fd);
    }
    void TearDown() override { ::close(kWatchedFd); }

    ScratchDir dir_;
    std::string records_, bin_, app_;
};

TEST_F(Launch, EncoderGetsEachArgumentIntactAndIsNotOurChild) {
    ScopedPath path(bin_); // no x-terminal-emulator here
    const std::string marker = dir_ / "shell-ran";
    const ConversionRequest request{"/v/my \"clip\"; $(touch " + marker + ") `touch " + marker +
                                        "` \n\xe9\xff.flv",
                                    "/out dir/$HOME/",
                                    "a;b|c&d",
                                    {false, true, false}};
    const Args args = EncoderArguments(request);
    const std::string program = EncoderProgram(app_);
    ASSERT_EQ(program, app_ + "ffmpeg");

    StartDetached(program, args);
    ExpectNoChildOfOurs();

    const std::vector<LaunchRecord> got = WaitForRecords(records_, "ffmpeg", 1);
    ASSERT_EQ(got.size(), 1u);
    ExpectRun(got[0], args);
    EXPECT_EQ(got[0].Arguments[1], request.Source);
    EXPECT_EQ(got[0].Arguments[8], "/out dir/$HOME/a;b|c&d.mpg");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Launch, HostileDestinationsNeverReachAShell) {
    ScopedPath path(bin_);
    const std::string marker = dir_ / "shell-ran";
    const std::vector<std::string> destinations{
        "/out/$(touch " + marker + ")/",     "/out/`touch " + marker + "`/",
        "/out\"; touch " + marker + "; \"/", "/out\n touch " + marker + "\n/",
        "/out/' ; touch " + marker + " #/",  "/out/\xff\xfe\xc3(/",
    };
    std::vector<Args> expected;
    for (const std::string& destination : destinations) {
        const ConversionRequest request{"/v/a b.flv", destination, "clip", {false, false, true}};
        const Args args = EncoderArguments(request);
        ASSERT_EQ(args.size(), 9u);
        EXPECT_EQ(args.back(), destination + "clip.avi");
        StartDetached(app_ + "ffmpeg", args);
        expected.push_back(args);
    }
    std::vector<LaunchRecord> got = WaitForRecords(records_, "ffmpeg", destinations.size());
    ASSERT_EQ(got.size(), destinations.size());
    std::vector<Args> seen;
    for (const LaunchRecord& record : got)
        seen.push_back(record.Arguments);
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Launch, TwoClicksStartTwoEncoders) {
    ScopedPath path(bin_);
    const Args args = EncoderArguments({"/v/clip.flv", "/out/", "clip", {false, false, true}});
    StartDetached(app_ + "ffmpeg", args);
    StartDetached(app_ + "ffmpeg", args);
    ExpectNoChildOfOurs();

    const std::vector<LaunchRecord> got = WaitForRecords(records_, "ffmpeg", 2);
    ASSERT_EQ(got.size(), 2u);
    ExpectRun(got[0], args);
    ExpectRun(got[1], args);
}

TEST_F(Launch, ProgramWithoutFolderIsLookedUpOnPath) {
    test_media::WriteRecordingStandIn(bin_ + "ffmpeg", records_, "onpath");
    ScopedPath path(bin_);
    StartDetached("ffmpeg", {"-i", "a b"});
    ExpectNoChildOfOurs();
    const std::vector<LaunchRecord> got = WaitForRecords(records_, "onpath", 1);
    ASSERT_EQ(got.size(), 1u);
    ExpectRun(got[0], {"-i", "a b"});
}

TEST_F(Launch, RunsInsideTheTerminalWhenOneIsOnPath) {
    // The stand-in terminal records, then runs what follows -e as Debian's
    // x-terminal-emulator does.
    test_media::WriteRecordingStandIn(bin_ + "x-terminal-emulator", records_, "terminal",
                                      "shift\nexec \"$@\"\n");
    ScopedPath path(bin_);
    const Args args = EncoderArguments({"/v/a \"b\".flv", "/out/", "clip", {true, false, false}});

    EXPECT_EQ(LaunchCommand(app_ + "ffmpeg", args).front(), bin_ + "x-terminal-emulator");
    StartDetached(app_ + "ffmpeg", args);
    ExpectNoChildOfOurs();

    Args expected{"-e", app_ + "ffmpeg"};
    expected.insert(expected.end(), args.begin(), args.end());
    const std::vector<LaunchRecord> terminal = WaitForRecords(records_, "terminal", 1);
    ASSERT_EQ(terminal.size(), 1u);
    ExpectRun(terminal[0], expected);
    const std::vector<LaunchRecord> encoder = WaitForRecords(records_, "ffmpeg", 1);
    ASSERT_EQ(encoder.size(), 1u);
    ExpectRun(encoder[0], args);
}

TEST_F(Launch, MissingProgramIsSilent) {
    ScopedPath path(bin_);
    StartDetached(dir_ / "nowhere/ffmpeg", {"-i", "x"});
    StartDetached("ffmpeg", {"-i", "x"}); // not on PATH either
    ExpectNoChildOfOurs();
    EXPECT_TRUE(LaunchCommand("ffmpeg", {"-i", "x"}).empty());
    EXPECT_TRUE(std::filesystem::is_empty(records_));
}

} // namespace
} // namespace vorlane::convert
