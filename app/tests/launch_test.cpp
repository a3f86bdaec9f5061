// The "Convertir" button against a recording stand-in for the encoder.

#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/form1.h"
#include "app/tests/gui_util.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Writes its arguments, NUL-terminated, to call.<pid>, then marks it done.
// Builtins only: the test's PATH holds no tools.
constexpr const char* kRecorder = R"(#!/bin/sh
out="${0%/*}/call.$$"
for a in "$@"; do printf '%s\0' "$a"; done > "$out"
: > "$out.done"
)";

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

std::vector<std::vector<std::string>> Calls(const std::string& folder) {
    std::vector<std::vector<std::string>> calls;
    std::vector<fs::path> done;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".done")
            done.push_back(entry.path());
    std::sort(done.begin(), done.end());
    for (const auto& marker : done) {
        std::ifstream in(fs::path(marker).replace_extension(""), std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');)
            args.push_back(arg);
        calls.push_back(args);
    }
    return calls;
}

std::vector<std::vector<std::string>> WaitForCalls(const std::string& folder, std::size_t count) {
    for (int i = 0; i < 500 && Calls(folder).size() < count; ++i)
        QTest::qWait(20);
    return Calls(folder);
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch / "prog");
        fs::create_directories(scratch / "nobin");
        const std::string recorder = scratch / "prog/ffmpeg";
        std::ofstream(recorder) << kRecorder;
        fs::permissions(recorder, fs::perms::owner_all);
        form.ProgramFile = scratch / "prog/vorlane";
        form.show();
        form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    }

    void Click() {
        auto* button = form.findChild<QToolButton*>("SpeedButton2");
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void Fill(int codec, const std::string& source, const std::string& destination,
              const std::string& baseName) {
        const char* codecs[] = {"Codec1", "Codec2", "Codec3"};
        form.findChild<QRadioButton*>(codecs[codec])->setChecked(true);
        form.findChild<QLineEdit*>("ConvertSRC")->setText(QString::fromStdString(source));
        form.findChild<QLineEdit*>("OutSrc")->setText(QString::fromStdString(destination));
        form.BaseName = baseName;
    }

    ScratchFolder scratch;
    // No terminal emulator and no shell tools can be found.
    ScopedEnv path{"PATH", scratch / "nobin"};
    TForm1 form;
};

std::vector<std::string> Expected(const std::string& src, const char* codec,
                                  const std::string& out) {
    return {"-i", src, "-vcodec", codec, "-acodec", "copy", "-b", "600", out};
}

TEST_F(LaunchTest, EachFieldStaysOneArgument) {
    const std::string nasty = R"(/tmp/a b/"q" ; $(touch pwned) `touch pwned2` 'x'.flv)";
    const struct {
        int codec;
        std::string source, destination, baseName;
        std::vector<std::string> args;
    } cases[] = {
        {1, "/v/clip.flv", "/out/", "clip", Expected("/v/clip.flv", "mpeg2video", "/out/clip.mpg")},
        {0, "/v/clip.flv", "/out/", "clip", Expected("/v/clip.flv", "mpeg1video", "/out/clip.mpg")},
        {2, "/v/clip.flv", "/out/", "clip", Expected("/v/clip.flv", "rawvideo", "/out/clip.avi")},
        // Typed by hand, nothing chosen: the output is the folder and the extension.
        {1, "", "", "", Expected("", "mpeg2video", ".mpg")},
        {1, "/v/c.flv", "/out", "clip", Expected("/v/c.flv", "mpeg2video", "/outclip.mpg")},
        {1, "/v/c.flv", "//", "clip", Expected("/v/c.flv", "mpeg2video", "//clip.mpg")},
        {2, nasty, "/o d/$(x);`y`\"/", "b a\"se",
         Expected(nasty, "rawvideo", "/o d/$(x);`y`\"/b a\"se.avi")},
    };
    const std::string prog = scratch / "prog";
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(prog))
            if (entry.path().filename() != "ffmpeg")
                fs::remove(entry.path());
        Fill(c.codec, c.source, c.destination, c.baseName);
        Click();
        const auto calls = WaitForCalls(prog, 1);
        ASSERT_EQ(calls.size(), 1u) << c.source;
        EXPECT_EQ(calls[0], c.args) << c.source;
    }
    // No shell ever saw the texts.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists(scratch / "prog/pwned"));
    // The click changes nothing in the window.
    EXPECT_EQ(form.findChild<QLineEdit*>("ConvertSRC")->text().toStdString(), nasty);
    EXPECT_EQ(form.BaseName, "b a\"se");
}

TEST_F(LaunchTest, TwoClicksStartTwoEncoders) {
    Fill(1, "/v/clip.flv", "/out/", "clip");
    Click();
    Click();
    const auto calls = WaitForCalls(scratch / "prog", 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], calls[1]);
    EXPECT_EQ(calls[0], Expected("/v/clip.flv", "mpeg2video", "/out/clip.mpg"));
}

} // namespace
} // namespace vorlane::app
