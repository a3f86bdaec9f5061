#include <gtest/gtest.h>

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

namespace vorlane::convert {
namespace {

using Args = std::vector<std::string>;
using testing::ScopedPath;
using testing::ScratchDir;
using testing::WriteScript;

// A stray descriptor that a started program must not inherit.
constexpr int kStrayFd = 57;

// A stand-in that writes its arguments NUL-separated into RECORDS/NAME.<pid>,
// then whether it inherited kStrayFd, then an end marker.
std::string RecorderScript(const std::string& records, const std::string& name) {
    const std::string fd = std::to_string(kStrayFd);
    return "exec >'" + records + name + ".'$$\n" +
           "for a in \"$@\"; do printf '%s\\000' \"$a\"; done\n"
           "if [ -e /proc/$$/fd/" +
           fd +
           " ]; then printf 'fd:open\\000'; "
           "else printf 'fd:closed\\000'; fi\n"
           "printf 'END\\000'\n";
}

// The complete records whose names start with prefix, each split at NULs.
std::vector<Args> ReadRecords(const std::string& records, const std::string& prefix) {
    std::vector<Args> all;
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
        if (entry.path().filename().string().rfind(prefix + ".", 0) != 0) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        Args fields;
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = bytes.find('\0', start);
            if (end == std::string::npos) {
                break; // still being written
            }
            fields.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        if (!fields.empty() && fields.back() == "END") {
            fields.pop_back();
            all.push_back(fields);
        }
    }
    return all;
}

std::vector<Args> WaitForRecords(const std::string& records, const std::string& prefix,
                                 std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Args> found = ReadRecords(records, prefix);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = ReadRecords(records, prefix);
    }
    return found;
}

// After StartDetached returns, this process must have no child left at all:
// the middle process is reaped and the encoder belongs to someone else.
void ExpectNoChildOfOurs() {
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

Args WithFdState(Args args) {
    args.push_back("fd:closed");
    return args;
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        records_ = dir_.Folder("records");
        bin_ = dir_.Folder("bin");
        app_ = dir_.Folder("app");
        WriteScript(app_ + "ffmpeg", RecorderScript(records_, "ffmpeg"));
        // Without CLOEXEC on purpose: the launch itself must close it.
        const int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::dup2(fd, kStrayFd), kStrayFd);
        ::close(fd);
    }
    void TearDown() override { ::close(kStrayFd); }

    ScratchDir dir_;
    std::string records_, bin_, app_;
};

TEST_F(Launch, EncoderGetsEachArgumentIntactAndIsNotOurChild) {
    ScopedPath path(bin_); // no x-terminal-emulator here
    const ConversionRequest request{"/v/my \"clip\"; $(touch /tmp/x) `id` \n\xe9\xff.flv",
                                    "/out dir/$HOME/",
                                    "a;b|c&d",
                                    {false, true, false}};
    const Args args = EncoderArguments(request);
    const std::string program = EncoderProgram(app_);
    ASSERT_EQ(program, app_ + "ffmpeg");

    StartDetached(program, args);
    ExpectNoChildOfOurs();

    const std::vector<Args> got = WaitForRecords(records_, "ffmpeg", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], WithFdState(args));
    EXPECT_EQ(got[0][1], request.Source);
    EXPECT_EQ(got[0][8], "/out dir/$HOME/a;b|c&d.mpg");
}

TEST_F(Launch, TwoClicksStartTwoEncoders) {
    ScopedPath path(bin_);
    const Args args = EncoderArguments({"/v/clip.flv", "/out/", "clip", {false, false, true}});
    StartDetached(app_ + "ffmpeg", args);
    StartDetached(app_ + "ffmpeg", args);
    ExpectNoChildOfOurs();

    const std::vector<Args> got = WaitForRecords(records_, "ffmpeg", 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], WithFdState(args));
    EXPECT_EQ(got[1], WithFdState(args));
}

TEST_F(Launch, ProgramWithoutFolderIsLookedUpOnPath) {
    WriteScript(bin_ + "ffmpeg", RecorderScript(records_, "onpath"));
    ScopedPath path(bin_);
    StartDetached("ffmpeg", {"-i", "a b"});
    ExpectNoChildOfOurs();
    const std::vector<Args> got = WaitForRecords(records_, "onpath", 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], WithFdState({"-i", "a b"}));
}

TEST_F(Launch, RunsInsideTheTerminalWhenOneIsOnPath) {
    // The stand-in terminal records, then runs what follows -e as Debian's
    // x-terminal-emulator does.
    WriteScript(bin_ + "x-terminal-emulator",
                RecorderScript(records_, "terminal") + "shift\nexec \"$@\"\n");
    ScopedPath path(bin_);
    const Args args = EncoderArguments({"/v/a \"b\".flv", "/out/", "clip", {true, false, false}});

    EXPECT_EQ(LaunchCommand(app_ + "ffmpeg", args).front(), bin_ + "x-terminal-emulator");
    StartDetached(app_ + "ffmpeg", args);
    ExpectNoChildOfOurs();

    Args expected{"-e", app_ + "ffmpeg"};
    expected.insert(expected.end(), args.begin(), args.end());
    const std::vector<Args> terminal = WaitForRecords(records_, "terminal", 1);
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0], WithFdState(expected));
    const std::vector<Args> encoder = WaitForRecords(records_, "ffmpeg", 1);
    ASSERT_EQ(encoder.size(), 1u);
    EXPECT_EQ(encoder[0], WithFdState(args));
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
