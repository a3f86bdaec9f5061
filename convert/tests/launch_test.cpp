#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <sys/stat.h>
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
    const std::string program = FindEncoder(app_);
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

// The message of the failure that StartDetached raises, or "" when it started.
std::string StartFailure(const std::string& program, const Args& args) {
    try {
        StartDetached(program, args);
    } catch (const EEncoderError& e) {
        return e.what();
    }
    return "";
}

TEST_F(Launch, StartThatFailsIsReportedWithItsReason) {
    using testing::WriteFile;
    using testing::WriteScript;
    const std::string garbage = dir_ / "garbage";
    const std::string noExecBit = dir_ / "no-exec-bit";
    const std::string lostInterpreter = dir_ / "lost-interpreter";
    WriteFile(garbage, "neither ELF nor script\n", std::filesystem::perms::owner_all);
    WriteFile(noExecBit, "#!/bin/sh\nexit 0\n");
    WriteScript(lostInterpreter, "exit 0\n");
    WriteFile(lostInterpreter, "#!" + dir_ / "nowhere/sh" + "\nexit 0\n",
              std::filesystem::perms::owner_all);

    const std::string missing = "le fichier, ou le programme qui doit le lire, n'existe pas.";
    const struct {
        std::string program, expected;
    } cases[] = {
        {dir_ / "nowhere/ffmpeg",
         "Le programme « " + dir_ / "nowhere/ffmpeg" + " » n'a pas pu être lancé : " + missing},
        {"ffmpeg", "Le programme « ffmpeg » n'a pas pu être lancé : " + missing},
        {garbage, "Le programme « " + garbage +
                      " » n'a pas pu être lancé : ce fichier n'est pas un programme que le "
                      "système sait exécuter."},
        {noExecBit, "Le programme « " + noExecBit +
                        " » n'a pas pu être lancé : le fichier n'a pas le droit d'exécution, ou "
                        "son dossier n'est pas accessible."},
        {lostInterpreter,
         "Le programme « " + lostInterpreter + " » n'a pas pu être lancé : " + missing},
    };
    ScopedPath path(bin_);
    for (const auto& c : cases) {
        EXPECT_EQ(StartFailure(c.program, {"-i", "x"}), c.expected);
        ExpectNoChildOfOurs();
    }
    EXPECT_TRUE(std::filesystem::is_empty(records_));
}

TEST_F(Launch, TerminalThatFailsToStartIsReported) {
    const std::string terminal = bin_ + "x-terminal-emulator";
    testing::WriteFile(terminal, "#!" + dir_ / "nowhere/sh" + "\n",
                       std::filesystem::perms::owner_all);
    ScopedPath path(bin_);
    EXPECT_EQ(StartFailure(app_ + "ffmpeg", {"-i", "x"}),
              "Le terminal « " + terminal +
                  " » n'a pas pu être lancé : le fichier, ou le programme qui doit le lire, "
                  "n'existe pas.");
    ExpectNoChildOfOurs();
    EXPECT_TRUE(std::filesystem::is_empty(records_));
}

TEST_F(Launch, ReturnsWhileTheEncoderStillRuns) {
    // The stand-in blocks on a fifo that only this test writes to, then marks
    // its end; a launch that waited for it would never return.
    const std::string fifo = dir_ / "hold";
    const std::string ended = dir_ / "ended";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test_media::WriteRecordingStandIn(app_ + "ffmpeg", records_, "held",
                                      "read line < '" + fifo + "'\n: > '" + ended + "'\n");
    std::promise<void> checked;
    std::thread release([&, done = checked.get_future()] {
        // A launch that waits is let go after a while, to fail rather than hang.
        done.wait_for(std::chrono::seconds(30));
        std::ofstream(fifo) << "go\n";
    });
    ScopedPath path(bin_);
    StartDetached(app_ + "ffmpeg", {"-i", "x"});
    const bool endedBeforeReturn = std::filesystem::exists(ended);
    checked.set_value();
    release.join();
    EXPECT_FALSE(endedBeforeReturn);
    ExpectNoChildOfOurs();
    EXPECT_EQ(WaitForRecords(records_, "held", 1).size(), 1u);
}

} // namespace
} // namespace vorlane::convert
