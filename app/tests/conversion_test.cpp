// Real conversions: a generated FLV, the real ffmpeg, checked with ffprobe.

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/form1.h"
#include "app/tests/gui_util.h"
#include "convert/encoder.h"
#include "convert/tests/media_fixture.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ModalWatcher;
using testing::ScratchFolder;

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The encoder lies in the program's folder; PATH holds it and ffprobe
        // only, so no terminal window is opened around it.
        const std::string ffmpeg = convert::FindOnPath("ffmpeg");
        const std::string ffprobe = convert::FindOnPath("ffprobe");
        ASSERT_FALSE(ffmpeg.empty());
        ASSERT_FALSE(ffprobe.empty());
        fs::create_directories(scratch / "prog");
        fs::create_symlink(ffmpeg, scratch / "prog/ffmpeg");
        fs::create_symlink(ffprobe, scratch / "prog/ffprobe");
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (scratch / "prog").c_str(), 1);
        ASSERT_TRUE(test_media::MakeTestFlv(scratch / "clip.flv", 2));
        form.ProgramFile = scratch / "prog/vorlane";
        form.show();
        form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    void Click() {
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton2"), Qt::LeftButton);
    }

    ScratchFolder scratch;
    std::string oldPath;
    TForm1 form;
};

TEST_F(ConversionTest, EachCodecMakesItsFile) {
    const struct {
        const char* radio;
        const char* folder;
        const char* file;
        const char* video;
    } cases[] = {
        {"Codec1", "mpeg1", "clip.mpg", "mpeg1video"},
        {"Codec2", "mpeg2", "clip.mpg", "mpeg2video"},
        {"Codec3", "avi", "clip.avi", "rawvideo"},
    };
    form.findChild<QLineEdit*>("ConvertSRC")->setText(QString::fromStdString(scratch / "clip.flv"));
    form.BaseName = "clip";
    for (const auto& c : cases) {
        fs::create_directories(scratch / c.folder);
        form.findChild<QRadioButton*>(c.radio)->setChecked(true);
        form.findChild<QLineEdit*>("OutSrc")->setText(
            QString::fromStdString(scratch / c.folder + "/"));
        Click();
        const std::string out = scratch / c.folder + "/" + c.file;
        ASSERT_TRUE(test_media::WaitForEncoder(out, 60s)) << out;
        const auto codecs = test_media::ProbeStreams(out);
        EXPECT_EQ(codecs.Video, c.video) << out;
        EXPECT_EQ(codecs.Audio, "mp3") << out;
    }
}

TEST_F(ConversionTest, ExistingFileReplacedWhenAnsweredYes) {
    fs::create_directories(scratch / "out");
    const std::string out = scratch / "out/clip.mpg";
    form.findChild<QLineEdit*>("ConvertSRC")->setText(QString::fromStdString(scratch / "clip.flv"));
    form.findChild<QLineEdit*>("OutSrc")->setText(QString::fromStdString(scratch / "out/"));
    form.BaseName = "clip";
    Click();
    ASSERT_TRUE(test_media::WaitForEncoder(out, 60s));
    ASSERT_EQ(test_media::ProbeStreams(out).Video, "mpeg2video");

    // The same output again, now in MPEG 1: asked, answered "Oui".
    form.findChild<QRadioButton*>("Codec1")->setChecked(true);
    int asked = 0;
    testing::ModalHandler yes([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), "OverwriteBox");
        ++asked;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Oui")
                QTest::mouseClick(b, Qt::LeftButton);
    });
    Click();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(test_media::WaitForEncoder(out, 60s));
    EXPECT_EQ(test_media::ProbeStreams(out).Video, "mpeg1video");
}

TEST_F(ConversionTest, ThroughTheDialogs) {
    fs::create_directories(scratch / "films.d");
    fs::copy_file(scratch / "clip.flv", scratch / "films.d/my.holiday.flv");
    fs::create_directories(scratch / "out");
    const std::string source = scratch / "films.d/my.holiday.flv";
    {
        ModalWatcher pick([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(source));
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::mouseClick(form.findChild<QToolButton*>("OpenAs"), Qt::LeftButton);
    }
    {
        ModalWatcher pick([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(QString::fromStdString(scratch / "out"));
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::mouseClick(form.findChild<QToolButton*>("SaveAs"), Qt::LeftButton);
    }
    EXPECT_EQ(form.findChild<QLineEdit*>("OutSrc")->text().toStdString(), scratch / "out" + "/");
    Click();
    const std::string out = scratch / "out/my.mpg";
    ASSERT_TRUE(test_media::WaitForEncoder(out, 60s)) << out;
    EXPECT_EQ(test_media::ProbeStreams(out).Video, "mpeg2video");
}

} // namespace
} // namespace vorlane::app
