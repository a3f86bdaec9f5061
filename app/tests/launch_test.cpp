// SPDX-License-Identifier: GPL-3.0-or-later
// The "Convertir" button against a recording stand-in for the encoder.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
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
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "convert/tests/encoder_texts.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/stand_in.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;
using test::ModalHandler;
using test::ScratchDir;

// The arguments of each finished run of the stand-in encoder in folder.
std::vector<std::vector<std::string>> Calls(const std::string& folder) {
    std::vector<std::vector<std::string>> calls;
    for (test::LaunchRecord& record : test::ReadRecords(folder + "/", "ffmpeg"))
        calls.push_back(std::move(record.arguments));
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
        // Builtins only: the test's PATH holds no tools.
        test::WriteRecordingStandIn(scratch / "prog/ffmpeg", scratch / "prog/", "ffmpeg");
        TForm1Access::ProgramFile(form) = scratch / "prog/vorlane";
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
        TForm1Access::BaseName(form) = baseName;
    }

    ScratchDir scratch;
    // No shell tools can be found.
    test::ScopedPath path{scratch / "nobin"};
    TForm1 form;
    // Every box that shows, as its name, icon and text; each is closed with
    // Enter, or the overwrite question with a click on pressOnQuestion.
    std::vector<std::string> boxes;
    std::string pressOnQuestion;
    ModalHandler answer{[this](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->objectName().toStdString() + " " +
                            std::to_string(static_cast<int>(box->icon())) + " " +
                            box->text().toStdString());
            QAbstractButton* press = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (b->text().toStdString() == pressOnQuestion)
                    press = b;
            if (press != nullptr)
                QTest::mouseClick(press, Qt::LeftButton);
            else
                QTest::keyClick(box, Qt::Key_Return);
        }
        if (modal->isVisible())
            modal->close();
    }};
};

std::string ErrorBox(const std::string& text) {
    return "ErrorBox " + std::to_string(static_cast<int>(QMessageBox::Critical)) + " " + text;
}

// The report options, -y for the hidden name that the encoder writes, the
// nine pieces with that name last. No ffprobe can be found, so the sound is
// encoded to what the container holds.
std::vector<std::string> Expected(const std::string& src, const char* codec,
                                  const std::string& out) {
    const char* sound = std::string_view(codec) == "rawvideo" ? "pcm_s16le" : "mp2";
    return {"-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:3",
            "-y",           "-i",        src,     "-vcodec",  codec,       "-acodec",
            sound,          "-b:v",      "600k",  out};
}

// The call was the expected one, writing a hidden name beside the output
// (".NAME.XXXXXX.part.EXT"), gone at its end: the stand-in writes nothing,
// and an empty file never takes the output's name.
void ExpectLaunch(std::vector<std::string> call, std::vector<std::string> expected) {
    ASSERT_EQ(call.size(), expected.size());
    const fs::path written = call.back(), output = expected.back();
    call.pop_back();
    expected.pop_back();
    EXPECT_EQ(call, expected);
    EXPECT_EQ(written.parent_path(), output.parent_path());
    const std::string name = written.filename(), outName = output.filename();
    const std::string ext = outName.substr(outName.rfind('.'));
    const std::string stem = outName.substr(0, outName.size() - ext.size());
    EXPECT_TRUE(name.starts_with("." + stem + ".") && name.ends_with(".part" + ext)) << name;
    for (int i = 0; i < 250 && fs::exists(written); ++i)
        QTest::qWait(20);
    EXPECT_FALSE(fs::exists(written));
}

// The rows of the conversions' window, when it shows.
std::vector<QWidget*> ConversionWindows() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "ConversionsForm" && w->isVisible())
            for (QWidget* row : w->findChildren<QWidget*>("ConversionRow"))
                found.push_back(row);
    return found;
}

TEST_F(LaunchTest, EachFieldStaysOneArgument) {
    const std::string nasty = R"(/tmp/a b/"q" ; $(touch pwned) `touch pwned2` 'x'.flv)";
    const std::string out = scratch / "out/";
    const std::string odd = scratch / "o d/$(x);`y`\"/";
    fs::create_directories(out);
    fs::create_directories(odd);
    // An empty destination is the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(out);
    const struct {
        int codec;
        std::string source, destination, baseName;
        std::vector<std::string> args;
    } cases[] = {
        {1, "/v/clip.flv", out, "clip", Expected("/v/clip.flv", "mpeg2video", out + "clip.mpg")},
        {0, "/v/clip.flv", out, "clip", Expected("/v/clip.flv", "mpeg1video", out + "clip.mpg")},
        {2, "/v/clip.flv", out, "clip", Expected("/v/clip.flv", "rawvideo", out + "clip.avi")},
        // Typed by hand, nothing chosen: the output is the folder and the extension.
        {1, "", "", "", Expected("", "mpeg2video", ".mpg")},
        {1, "/v/c.flv", scratch / "o", "clip",
         Expected("/v/c.flv", "mpeg2video", scratch / "oclip.mpg")},
        {1, "/v/c.flv", out + "/", "clip", Expected("/v/c.flv", "mpeg2video", out + "/clip.mpg")},
        {2, nasty, odd, "b a\"se", Expected(nasty, "rawvideo", odd + "b a\"se.avi")},
    };
    const std::string prog = scratch / "prog";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.destination);
        for (const auto& entry : fs::directory_iterator(prog))
            if (entry.path().filename() != "ffmpeg")
                fs::remove(entry.path());
        // The outputs of the cases before are not asked about.
        fs::remove(c.args.back());
        Fill(c.codec, c.source, c.destination, c.baseName);
        Click();
        const auto calls = WaitForCalls(prog, 1);
        ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(boxes);
        ExpectLaunch(calls[0], c.args);
        // The next case may write the same output, refused while this one runs.
        for (int i = 0; i < 500 && TForm1Access::ConversionsRunning(form) > 0; ++i)
            QTest::qWait(10);
    }
    fs::current_path(before);
    // No shell ever saw the texts.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
    EXPECT_FALSE(fs::exists(scratch / "prog/pwned"));
    // The click changes nothing in the window and says nothing.
    EXPECT_EQ(form.findChild<QLineEdit*>("ConvertSRC")->text().toStdString(), nasty);
    EXPECT_EQ(TForm1Access::BaseName(form), "b a\"se");
    EXPECT_EQ(boxes, std::vector<std::string>{});
    EXPECT_EQ(ConversionWindows().size(), std::size(cases));
}

TEST_F(LaunchTest, TwoClicksStartTwoEncoders) {
    fs::create_directories(scratch / "out");
    Fill(1, "/v/clip.flv", scratch / "out/", "clip");
    Click();
    ASSERT_EQ(WaitForCalls(scratch / "prog", 1).size(), 1u);
    // The same output would be refused while the first one may still run.
    Fill(1, "/v/clip.flv", scratch / "out/", "autre");
    Click();
    auto calls = WaitForCalls(scratch / "prog", 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(ConversionWindows().size(), 2u);
    std::sort(calls.begin(), calls.end(),
              [](const auto& a, const auto& b) { return a.back() < b.back(); });
    ExpectLaunch(calls[0], Expected("/v/clip.flv", "mpeg2video", scratch / "out/autre.mpg"));
    ExpectLaunch(calls[1], Expected("/v/clip.flv", "mpeg2video", scratch / "out/clip.mpg"));
}

TEST_F(LaunchTest, EncoderThatCannotStartGivesTheErrorBoxAndStartsNothing) {
    const std::string prog = scratch / "prog/";
    const std::string nobin = scratch / "nobin/";
    const std::string encoder = prog + "ffmpeg";
    const struct {
        const char* what;
        const char* encoderText; // nullptr: no encoder file at all, "": the stand-in
        fs::perms encoderPerms;
        std::string box;
    } cases[] = {
        {"no encoder anywhere", nullptr, fs::perms::none, test::NotFoundText(prog, "\n  " + nobin)},
        {"an encoder without the execute bit", "", fs::perms::owner_read,
         test::NotStartedText(encoder, test::kNotExecutableFile)},
        {"an encoder that is no program", "not a program\n", fs::perms::owner_all,
         test::NotStartedText(encoder, test::kNotAProgram)},
        {"an encoder whose interpreter is missing", "#!/nowhere/sh\n", fs::perms::owner_all,
         test::NotStartedText(encoder, test::kMissing)},
    };
    fs::create_directories(scratch / "out");
    Fill(1, "/v/clip.flv", scratch / "out/", "clip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(prog))
            fs::remove(entry.path());
        if (c.encoderText != nullptr) {
            if (*c.encoderText == '\0')
                test::WriteRecordingStandIn(encoder, prog, "ffmpeg");
            else
                std::ofstream(encoder) << c.encoderText;
            fs::permissions(encoder, c.encoderPerms);
        }
        boxes.clear();
        Click();
        EXPECT_EQ(boxes, std::vector<std::string>{ErrorBox(c.box)});
        QTest::qWait(100);
        EXPECT_TRUE(Calls(prog).empty());
        EXPECT_TRUE(ConversionWindows().empty());
    }
}

} // namespace
} // namespace vorlane::app

namespace vorlane::app {
namespace {

// The encoder's own question about an existing output would reach nobody:
// the window asks it, and the answer decides whether the finished file
// replaces the old one.
TEST_F(LaunchTest, ExistingOutputIsAskedAboutFirst) {
    const std::string prog = scratch / "prog";
    fs::create_directories(scratch / "out");
    const std::string output = scratch / "out/clip.mpg";
    std::ofstream(output) << "old";
    Fill(1, "/v/clip.flv", scratch / "out" + "/", "clip");
    const std::string question =
        "OverwriteBox " + std::to_string(static_cast<int>(QMessageBox::Question)) +
        " Le fichier «\u00A0" + output + "\u00A0» existe déjà.\nVoulez-vous le remplacer\u202F?";

    // "Non", and Enter, which presses it: nothing starts.
    for (const char* press : {"Non", ""}) {
        SCOPED_TRACE(press);
        boxes.clear();
        pressOnQuestion = press;
        Click();
        EXPECT_EQ(boxes, std::vector<std::string>{question});
        QTest::qWait(200);
        EXPECT_TRUE(Calls(prog).empty());
        EXPECT_TRUE(ConversionWindows().empty());
    }
    // "Oui": started; the stand-in writes nothing, so the old file stays.
    boxes.clear();
    pressOnQuestion = "Oui";
    Click();
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    ASSERT_EQ(WaitForCalls(prog, 1).size(), 1u);
    ExpectLaunch(Calls(prog)[0], Expected("/v/clip.flv", "mpeg2video", output));
    EXPECT_EQ(test::ReadFile(output), "old");

    // A new output file: no question. The output of a conversion that has not
    // ended would be refused: this one ends first.
    for (int i = 0; i < 500 && TForm1Access::ConversionsRunning(form) > 0; ++i)
        QTest::qWait(10);
    ASSERT_EQ(TForm1Access::ConversionsRunning(form), 0u);
    fs::remove(output);
    for (const auto& entry : fs::directory_iterator(prog))
        if (entry.path().filename() != "ffmpeg")
            fs::remove(entry.path());
    boxes.clear();
    Click();
    ASSERT_EQ(WaitForCalls(prog, 1).size(), 1u);
    EXPECT_EQ(boxes, std::vector<std::string>{});
    ExpectLaunch(Calls(prog)[0], Expected("/v/clip.flv", "mpeg2video", output));
}

} // namespace
} // namespace vorlane::app
