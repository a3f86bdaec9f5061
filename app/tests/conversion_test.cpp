// Real conversions through the window: a generated FLV, the real ffmpeg, a
// window per conversion, the outputs checked with ffprobe.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/conversion_form.h"
#include "app/form1.h"
#include "app/tests/form1_access.h"
#include "app/tests/gui_util.h"
#include "convert/conversion_text.h"
#include "convert/encoder.h"
#include "convert/program_finder.h"
#include "convert/tests/media_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace vorlane::app {
namespace {

namespace fs = std::filesystem;

using test_media::kLongSource;
using test_media::VideoSeconds;
using namespace std::chrono_literals;
using test::ModalWatcher;
using test::ScratchDir;

std::string EndText(const ConversionForm& window) {
    if (!window.Ui().EndText->isVisible())
        return {};
    // The raw text keeps the no-break spaces; its paragraphs are the lines.
    QString raw = window.Ui().EndText->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

bool WaitForEnd(const ConversionForm& window, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (EndText(window).empty() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    return !EndText(window).empty();
}

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The encoder lies in the program's folder; PATH holds it and ffprobe only.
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
        TForm1Access::ProgramFile(form) = scratch / "prog/vorlane";
        form.show();
        form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    void Fill(const std::string& source, const std::string& folder) {
        fs::create_directories(folder);
        form.findChild<QLineEdit*>("ConvertSRC")->setText(QString::fromStdString(source));
        form.findChild<QLineEdit*>("OutSrc")->setText(QString::fromStdString(folder + "/"));
        TForm1Access::BaseName(form) = "clip";
    }
    void Click() {
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton2"), Qt::LeftButton);
    }

    ScratchDir scratch;
    std::string oldPath;
    TForm1 form;
};

TEST_F(ConversionTest, EachCodecMakesItsFileInAWindowOfItsOwn) {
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
    // All three at once: each click opens one more window, none of them modal.
    for (const auto& c : cases) {
        Fill(scratch / "clip.flv", scratch / c.folder);
        form.findChild<QRadioButton*>(c.radio)->setChecked(true);
        Click();
    }
    const auto windows = TForm1Access::ConversionForms(form);
    ASSERT_EQ(windows.size(), 3u);
    for (ConversionForm* window : windows) {
        EXPECT_FALSE(window->isModal());
        ASSERT_TRUE(WaitForEnd(*window));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string out = scratch / cases[i].folder + "/" + cases[i].file;
        SCOPED_TRACE(out);
        const ConversionForm& window = *windows[i];
        EXPECT_EQ(window.Ui().SourceLabel->text().toStdString(),
                  "Fichier à convertir\u00A0: " + scratch / "clip.flv");
        EXPECT_EQ(window.Ui().OutputLabel->text().toStdString(), "Fichier produit\u00A0: " + out);
        EXPECT_EQ(EndText(window).rfind(
                      "La conversion est terminée.\nFichier produit\u00A0: " + out + " (", 0),
                  0u)
            << EndText(window);
        EXPECT_EQ(window.windowTitle().toStdString(), "Conversion terminée — clip.flv — Vorlane");
        EXPECT_EQ(window.Ui().ProgressBar->value(), window.Ui().ProgressBar->maximum());
        const auto codecs = test_media::ProbeStreams(out);
        EXPECT_EQ(codecs.video, cases[i].video);
        EXPECT_EQ(codecs.audio, "mp3");
    }
    EXPECT_EQ(TForm1Access::ConversionsRunning(form), 0u);
}

TEST_F(ConversionTest, FailedConversionShowsTheEncodersReason) {
    const std::string text = scratch / "notes.flv";
    std::ofstream(text) << "just words\n";
    Fill(text, scratch / "out");
    Click();
    ASSERT_EQ(TForm1Access::ConversionForms(form).size(), 1u);
    ConversionForm& window = *TForm1Access::ConversionForms(form)[0];
    ASSERT_TRUE(WaitForEnd(window));
    EXPECT_EQ(EndText(window), "La conversion de «\u00A0" + text + "\u00A0» en «\u00A0" +
                                   scratch / "out/clip.mpg" +
                                   "\u00A0» a échoué.\nLe fichier à convertir contient des "
                                   "données invalides\u00A0: ce n’est pas une vidéo FLV, ou il "
                                   "est abîmé. Choisissez un autre fichier.\nffmpeg s’est terminé "
                                   "avec le code 1.\nAucun fichier n’a été laissé.\n"
                                   "Message de ffmpeg\u00A0:\n" +
                                   text + ": Invalid data found when processing input");
    EXPECT_EQ(window.windowTitle().toStdString(), "Échec de la conversion — notes.flv — Vorlane");
    // It stays until the user closes it, and then asks nothing.
    QTest::qWait(200);
    EXPECT_TRUE(window.isVisible());
    window.close();
    EXPECT_TRUE(TForm1Access::ConversionForms(form).empty());
}

TEST_F(ConversionTest, ExistingFileReplacedWhenAnsweredYes) {
    const std::string out = scratch / "out/clip.mpg";
    Fill(scratch / "clip.flv", scratch / "out");
    Click();
    ASSERT_TRUE(WaitForEnd(*TForm1Access::ConversionForms(form).at(0)));
    ASSERT_EQ(test_media::ProbeStreams(out).video, "mpeg2video");

    // The same output again, now in MPEG 1: asked, answered "Oui".
    form.findChild<QRadioButton*>("Codec1")->setChecked(true);
    int asked = 0;
    test::ModalHandler yes([&](QWidget* modal) {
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
    ASSERT_EQ(TForm1Access::ConversionForms(form).size(), 2u);
    ASSERT_TRUE(WaitForEnd(*TForm1Access::ConversionForms(form).at(1)));
    EXPECT_EQ(test_media::ProbeStreams(out).video, "mpeg1video");
}

TEST_F(ConversionTest, ClosingARunningConversionAsksWhetherToStopIt) {
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    const std::string out = scratch / "out/clip.mpg";
    Fill(scratch / "long.flv", scratch / "out");
    Click();
    ASSERT_EQ(TForm1Access::ConversionForms(form).size(), 1u);
    QPointer<ConversionForm> window = TForm1Access::ConversionForms(form)[0];
    const auto wait = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1500 && !done(); ++i)
            QTest::qWait(20);
        return done();
    };
    // Under way, under a hidden name until the end.
    ASSERT_TRUE(wait([&] {
        const std::string part = test::PartFile(scratch / "out");
        return !part.empty() && fs::file_size(part) > 0;
    }));
    EXPECT_FALSE(fs::exists(out));
    // The length is known from ffprobe: the bar shows the share done.
    const QProgressBar& bar = *window->Ui().ProgressBar;
    ASSERT_TRUE(wait([&] { return bar.value() > 0; }));
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_LT(bar.value(), 1000);
    const std::string title = window->windowTitle().toStdString();
    EXPECT_EQ(title,
              std::to_string(bar.value() / 10) + "\u00A0% — Conversion de long.flv — Vorlane");
    EXPECT_EQ(window->Ui().ElapsedLabel->text().toStdString().rfind("Temps écoulé\u00A0: 0:", 0),
              0u);
    EXPECT_EQ(window->Ui().LeftLabel->text().toStdString().rfind("Temps restant estimé\u00A0: ", 0),
              0u);

    std::vector<std::string> questions;
    std::string press = "Non";
    test::ModalHandler answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        questions.push_back(box->objectName().toStdString() + " " + box->text().toStdString());
        for (QAbstractButton* b : box->buttons())
            if (b->text().toStdString() == press)
                QTest::mouseClick(b, Qt::LeftButton);
    });
    const std::string question = "StopBox Arrêter la conversion de «\u00A0" + scratch / "long.flv" +
                                 "\u00A0»\u202F?\nLe fichier écrit jusqu’ici sera effacé.";
    // "Non": nothing changes.
    window->close();
    EXPECT_EQ(questions, std::vector<std::string>{question});
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(TForm1Access::ConversionsRunning(form), 1u);
    // "Oui": the encoder ends soon and what it wrote goes; the window stays to say so.
    press = "Oui";
    window->close();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(wait([&] { return TForm1Access::ConversionsRunning(form) == 0; }));
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(wait([&] {
        return window->windowTitle().toStdString() == "Arrêtée — long.flv — Vorlane";
    })) << window->windowTitle().toStdString();
    EXPECT_TRUE(window->Ui().EndText->toPlainText().contains(QStringLiteral("a été arrêtée")));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(test::PartFile(scratch / "out"), "");
    // Ended: it closes without a question.
    window->close();
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(wait([&] { return window.isNull(); }));
}

TEST_F(ConversionTest, FilesOpenedTogetherGoOnPastABoxAndOneCauseIsToldOnce) {
    // Every box recorded and answered: "Non" to a question, "OK" to the others.
    std::vector<std::string> boxes;
    test::ModalHandler answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        boxes.push_back(box->objectName().toStdString());
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Non") || b->text() == QStringLiteral("OK"))
                QTest::mouseClick(b, Qt::LeftButton);
    });
    const std::string films = scratch / "films/";
    fs::create_directories(films);
    QStringList files;
    for (const char* name : {"2009.01.05 anniversaire.flv", "kept.flv", "2009.02.14 mariage.flv"}) {
        fs::copy(scratch / "clip.flv", films + name);
        files.push_back(QString::fromStdString(films + name));
    }
    test::WriteFile(films + "kept.mpg", "old");
    // No destination: beside the sources.
    form.OpenFiles(files);
    EXPECT_EQ(boxes, std::vector<std::string>{"OverwriteBox"});
    const auto windows = TForm1Access::ConversionForms(form);
    ASSERT_EQ(windows.size(), 2u);
    for (ConversionForm* window : windows) {
        ASSERT_TRUE(WaitForEnd(*window));
        EXPECT_EQ(EndText(*window).rfind("La conversion est terminée.", 0), 0u) << EndText(*window);
    }
    for (const char* output : {"2009.01.05 anniversaire.mpg", "2009.02.14 mariage.mpg"})
        EXPECT_NEAR(VideoSeconds(films + output), 2.0, 0.2) << output;
    EXPECT_EQ(test::ReadFile(films + "kept.mpg"), "old");

    // No ffmpeg anywhere: the same cause for each file, told once.
    fs::remove(scratch / "prog/ffmpeg");
    boxes.clear();
    form.OpenFiles(files);
    EXPECT_EQ(boxes, std::vector<std::string>{"ErrorBox"});
    EXPECT_EQ(TForm1Access::ConversionForms(form).size(), 2u);
}

TEST_F(ConversionTest, TheStopQuestionGoesWhenItsConversionEnds) {
    Fill(scratch / "clip.flv", scratch / "out");
    Click();
    ASSERT_EQ(TForm1Access::ConversionForms(form).size(), 1u);
    QPointer<ConversionForm> window = TForm1Access::ConversionForms(form)[0];
    ASSERT_EQ(TForm1Access::ConversionsRunning(form), 1u);
    // The user leaves the question open; the conversion ends meanwhile.
    int asked = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    test::ModalHandler leave([&](QWidget* modal) {
        if (modal->objectName() == "StopBox" && modal->property("seen").isNull()) {
            modal->setProperty("seen", true);
            ++asked;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the question stayed after the end";
            qobject_cast<QDialog*>(modal)->reject();
        }
    });
    window->close();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible()) << "the window that tells the end went with the question";
    EXPECT_EQ(EndText(*window).rfind("La conversion est terminée.", 0), 0u) << EndText(*window);
}

TEST_F(ConversionTest, NoWindowLandsExactlyOnAnother) {
    // More windows than a row of the cascade holds.
    for (int i = 0; i < 10; ++i) {
        Fill(scratch / "clip.flv", scratch / ("out" + std::to_string(i)));
        Click();
    }
    const auto windows = TForm1Access::ConversionForms(form);
    ASSERT_EQ(windows.size(), 10u);
    for (std::size_t i = 0; i < windows.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(windows[i]->pos(), windows[j]->pos()) << i << " on " << j;
    // A place freed by a closed window is taken again.
    const QPoint second = windows[1]->pos();
    for (ConversionForm* window : windows)
        ASSERT_TRUE(WaitForEnd(*window));
    windows[1]->close();
    Fill(scratch / "clip.flv", scratch / "again");
    Click();
    EXPECT_EQ(TForm1Access::ConversionForms(form).back()->pos(), second);
}

TEST_F(ConversionTest, ClosingTheMainWindowLeavesTheEncoderToFinish) {
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    const std::string out = scratch / "out/clip.mpg";
    Fill(scratch / "long.flv", scratch / "out");
    Click();
    ASSERT_EQ(TForm1Access::ConversionForms(form).size(), 1u);
    QTest::qWait(300);
    ASSERT_EQ(TForm1Access::ConversionsRunning(form), 1u)
        << "the conversion ended too soon to tell";
    // No question: the windows go with the main one.
    test::ModalHandler none([](QWidget* modal) {
        ADD_FAILURE() << "asked " << modal->objectName().toStdString();
        modal->close();
    });
    form.close();
    QTest::qWait(50);
    EXPECT_TRUE(TForm1Access::ConversionForms(form).empty());
    for (int i = 0; i < 3000 && TForm1Access::ConversionsRunning(form) > 0; ++i)
        QTest::qWait(20);
    EXPECT_EQ(TForm1Access::ConversionsRunning(form), 0u);
    EXPECT_NEAR(VideoSeconds(out), 40.0, 0.2);
    EXPECT_EQ(test::PartFile(scratch / "out"), "");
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
    ASSERT_EQ(TForm1Access::ConversionForms(form).size(), 1u);
    ASSERT_TRUE(WaitForEnd(*TForm1Access::ConversionForms(form)[0]));
    EXPECT_EQ(test_media::ProbeStreams(scratch / "out/my.mpg").video, "mpeg2video");
}

} // namespace
} // namespace vorlane::app
