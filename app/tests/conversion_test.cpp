// SPDX-License-Identifier: GPL-3.0-or-later
// Real conversions through the window: a generated FLV, the real ffmpeg, one
// window with a row per conversion, the outputs checked with ffprobe.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/conversions_form.h"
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

// An empty result means the row has not ended, because the end text stays hidden until then.
// WaitForEnd relies on that.
std::string EndText(const ConversionRow& row) {
    if (row.Ui().EndText->isHidden())
        return {};
    // The raw text keeps the no-break spaces; its paragraphs are the lines.
    QString raw = row.Ui().EndText->document()->toRawText();
    // QTextDocument separates paragraphs in its raw text with U+2029. Turning each separator into
    // '\n' lets the expected strings below use '\n' between lines.
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

// Polls every 20 ms through QTest::qWait so that Qt events, including the encoder's progress and
// end, keep flowing while the test waits. done() is checked once more after the deadline, so a
// condition that turns true during the last wait still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(20);
    return done();
}

// Ends as soon as EndText is non-empty, or fails after the timeout (60 s unless given).
bool WaitForEnd(const ConversionRow& row, std::chrono::milliseconds timeout = 60s) {
    return WaitFor([&] { return !EndText(row).empty(); }, timeout);
}

// Presses the button of the box that shows whose text is press, and records
// each box as its name and text.
struct BoxAnswers {
    // Members are built in declaration order, so asked and press already exist when handler is
    // made. press may be reassigned between clicks, and the next box then gets the new answer.
    explicit BoxAnswers(std::string pressed) : press(std::move(pressed)) {}
    std::vector<std::string> asked;
    std::string press;
    // Runs for each modal that appears while this object lives. That is why a test creates it
    // before the click that opens the box: the click blocks until the box is gone.
    test::ModalHandler handler{[this](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Recorded as "objectName text", for example "StopBox Arrêter la conversion…". Tests then
        // check both which box came and what it said.
        asked.push_back(box->objectName().toStdString() + " " + box->text().toStdString());
        for (QAbstractButton* b : box->buttons())
            if (b->text().toStdString() == press)
                QTest::mouseClick(b, Qt::LeftButton);
    }};
};

// The title of the conversions window, not of the main form. Progress and counts appear there.
std::string Title(const TForm1& form) {
    return TForm1Access::Conversions(form)->windowTitle().toStdString();
}

class ConversionTest : public ::testing::Test {
protected:
    // PATH is cut down to the scratch prog folder, which holds only symlinks to the real ffmpeg
    // and ffprobe. The window then finds the encoder in the same folder as ProgramFile. Removing
    // the ffmpeg link later leaves no encoder anywhere.
    void SetUp() override {
        // The encoder lies in the program's folder; PATH holds it and ffprobe only.
        const std::string ffmpeg = convert::FindOnPath("ffmpeg");
        const std::string ffprobe = convert::FindOnPath("ffprobe");
        ASSERT_FALSE(ffmpeg.empty());
        ASSERT_FALSE(ffprobe.empty());
        fs::create_directories(scratch / "prog");
        fs::create_symlink(ffmpeg, scratch / "prog/ffmpeg");
        fs::create_symlink(ffprobe, scratch / "prog/ffprobe");
        // getenv may return null, so an unset PATH is kept as an empty string for TearDown to
        // restore.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (scratch / "prog").c_str(), 1);
        // A two-second FLV. The length checks later expect 2.0 s for outputs made from it.
        ASSERT_TRUE(test_media::MakeTestFlv(scratch / "clip.flv", 2));
        TForm1Access::ProgramFile(form) = scratch / "prog/vorlane";
        form.show();
        form.findChild<QTabWidget*>("PageControl1")->setCurrentIndex(0);
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    // Sets the fields as the dialogs would. The folder gets a closing '/', as the folder chooser
    // writes it. BaseName is forced to "clip", so every output is named clip.<ext> whatever the
    // source: long.flv becomes out/clip.mpg.
    void Fill(const std::string& source, const std::string& folder) {
        fs::create_directories(folder);
        form.findChild<QLineEdit*>("ConvertSRC")->setText(QString::fromStdString(source));
        form.findChild<QLineEdit*>("OutSrc")->setText(QString::fromStdString(folder + "/"));
        TForm1Access::BaseName(form) = "clip";
    }
    // Pressing SpeedButton2 starts a conversion from the filled fields. Each press adds one row to
    // the conversions window.
    void Click() {
        QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton2"), Qt::LeftButton);
    }

    // Rows come back in the order the conversions were started. The tests index them by that
    // order.
    std::vector<ConversionRow*> Rows() const { return TForm1Access::ConversionRows(form); }

    // scratch is declared before form, so form is destroyed first. The folder and its files
    // outlive the window.
    ScratchDir scratch;
    std::string oldPath;
    TForm1 form;
};

// The queue in sight: one encoder at a time. Set before the window reads it.
struct OneEncoder {
    // Set in a constructor so the value exists before TForm1 is built, which is when the window
    // reads it.
    OneEncoder() { ::setenv("VORLANE_MAX_ENCODERS", "1", 1); }
    ~OneEncoder() { ::unsetenv("VORLANE_MAX_ENCODERS"); }
};

// OneEncoder is the first base, so it is constructed before ConversionTest and its form member.
// Its destructor runs after the form is gone.
class QueueTest : private OneEncoder, public ConversionTest {};

// One row per radio button. Each case expects its own video codec and mp3 audio, in separate
// folders so the names do not clash.
TEST_F(ConversionTest, EachCodecMakesItsFileInARowOfTheOneWindow) {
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
    // All three at once: each click adds a row to the same window, which is not modal.
    for (const auto& c : cases) {
        Fill(scratch / "clip.flv", scratch / c.folder);
        form.findChild<QRadioButton*>(c.radio)->setChecked(true);
        Click();
    }
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    ConversionsForm* window = TForm1Access::Conversions(form);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    // Counts visible top-level widgets other than the main form. Exactly one means every
    // conversion shares a single window.
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        shown += w->isVisible() && w != &form ? 1 : 0;
    EXPECT_EQ(shown, 1) << "one window for the conversions";
    for (ConversionRow* row : rows)
        ASSERT_TRUE(WaitForEnd(*row));
    // rows[i] belongs to cases[i] because rows keep click order.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string out = scratch / cases[i].folder + "/" + cases[i].file;
        SCOPED_TRACE(out);
        const ConversionRow& row = *rows[i];
        EXPECT_EQ(row.Ui().NameLabel->text().toStdString(), "clip.flv — terminée");
        EXPECT_EQ(row.Ui().SourceLabel->text().toStdString(),
                  "Fichier à convertir\u00A0: " + scratch / "clip.flv");
        EXPECT_EQ(row.Ui().OutputLabel->text().toStdString(), "Fichier produit\u00A0: " + out);
        // rfind(prefix, 0) == 0 is a starts-with test. The size given after " (" is not compared.
        EXPECT_EQ(EndText(row).rfind(
                      "La conversion est terminée.\nFichier produit\u00A0: " + out + " (", 0),
                  0u)
            << EndText(row);
        // A finished row shows a full bar, with no Stop button and with its Open folder button.
        EXPECT_EQ(row.Ui().ProgressBar->value(), row.Ui().ProgressBar->maximum());
        EXPECT_TRUE(row.Ui().StopButton->isHidden());
        EXPECT_FALSE(row.Ui().OpenFolder->isHidden());
        const auto codecs = test_media::ProbeStreams(out);
        EXPECT_EQ(codecs.video, cases[i].video);
        EXPECT_EQ(codecs.audio, "mp3");
    }
    // The title counts the rows by state: three finished, none running.
    EXPECT_EQ(Title(form), "Conversions\u00A0: 3 terminées — Vorlane");
    EXPECT_EQ(TForm1Access::ConversionsRunning(form), 0u);
}

// A text file with an .flv name makes ffmpeg exit with code 1. The row must show the translated
// reason, the exit code, the fact that no output remains, and ffmpeg's own last message.
TEST_F(ConversionTest, FailedConversionShowsTheEncodersReasonUntilCleared) {
    const std::string text = scratch / "notes.flv";
    std::ofstream(text) << "just words\n";
    Fill(text, scratch / "out");
    Click();
    ASSERT_EQ(Rows().size(), 1u);
    QPointer<ConversionRow> row = Rows()[0];
    ASSERT_TRUE(WaitForEnd(*row));
    EXPECT_EQ(EndText(*row), "La conversion de «\u00A0" + text + "\u00A0» en «\u00A0" +
                                 scratch / "out/clip.mpg" +
                                 "\u00A0» a échoué.\nLe fichier à convertir contient des "
                                 "données invalides\u00A0: ce n’est pas une vidéo FLV, ou il "
                                 "est abîmé. Choisissez un autre fichier.\nffmpeg s’est terminé "
                                 "avec le code 1.\nAucun fichier n’a été laissé.\n"
                                 "Message de ffmpeg\u00A0:\n" +
                                 text + ": Invalid data found when processing input");
    EXPECT_EQ(row->Ui().NameLabel->text().toStdString(), "notes.flv — échec");
    EXPECT_EQ(Title(form), "Conversions\u00A0: 1 échec — Vorlane");
    EXPECT_TRUE(row->Ui().OpenFolder->isHidden());
    // The row stays until the user clears it; a running one stays then too.
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    Fill(scratch / "long.flv", scratch / "out2");
    Click();
    // Gives the new conversion time to start before clearing.
    QTest::qWait(200);
    ASSERT_FALSE(row.isNull());
    QPushButton* clear = TForm1Access::Conversions(form)->Ui().ClearFinished;
    EXPECT_EQ(clear->text().toStdString(), "Retirer les conversions finies");
    ASSERT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    // The QPointer turns null because clearing deletes the failed row's widget.
    EXPECT_TRUE(row.isNull());
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0]->Conversion().Source(), scratch / "long.flv");
    // No ended row is left, so the button is disabled again.
    EXPECT_FALSE(clear->isEnabled());
    // ends_with, because a running conversion may put a percentage before "Conversions" (see the
    // progress test).
    EXPECT_TRUE(Title(form).ends_with("Conversions\u00A0: 1 en cours — Vorlane")) << Title(form);
}

// Without a radio choice the output is MPEG 2. The second run writes the same clip.mpg in MPEG 1.
TEST_F(ConversionTest, ExistingFileReplacedWhenAnsweredYes) {
    const std::string out = scratch / "out/clip.mpg";
    Fill(scratch / "clip.flv", scratch / "out");
    Click();
    ASSERT_TRUE(WaitForEnd(*Rows().at(0)));
    ASSERT_EQ(test_media::ProbeStreams(out).video, "mpeg2video");

    // The same output again, now in MPEG 1: asked, answered "Oui".
    form.findChild<QRadioButton*>("Codec1")->setChecked(true);
    // Created before the click, since the overwrite question is modal and Click() returns only
    // after it is answered.
    BoxAnswers answers("Oui");
    Click();
    ASSERT_EQ(answers.asked.size(), 1u);
    // Only the box's name is checked, through the "OverwriteBox " prefix.
    EXPECT_EQ(answers.asked[0].rfind("OverwriteBox ", 0), 0u);
    ASSERT_EQ(Rows().size(), 2u);
    ASSERT_TRUE(WaitForEnd(*Rows().at(1)));
    EXPECT_EQ(test_media::ProbeStreams(out).video, "mpeg1video");
}

TEST_F(ConversionTest, StoppingARunningRowAsksFirst) {
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    const std::string out = scratch / "out/clip.mpg";
    Fill(scratch / "long.flv", scratch / "out");
    Click();
    ASSERT_EQ(Rows().size(), 1u);
    QPointer<ConversionRow> row = Rows()[0];
    // Under way, under a hidden name until the end.
    ASSERT_TRUE(WaitFor([&] {
        // PartFile names the hidden file being written in the folder, or "" when there is none.
        // The wait ends once it holds data.
        const std::string part = test::PartFile(scratch / "out");
        return !part.empty() && fs::file_size(part) > 0;
    }));
    EXPECT_FALSE(fs::exists(out));
    // The length is known from ffprobe: the bar shows the share done, the title too.
    const QProgressBar& bar = *row->Ui().ProgressBar;
    ASSERT_TRUE(WaitFor([&] { return bar.value() > 0; }));
    // The bar counts per mille of the known length. The title shows value / 10 as a whole percent:
    // a value of 437 gives "43 % — Conversions : 1 en cours — Vorlane".
    EXPECT_EQ(bar.maximum(), 1000);
    EXPECT_LT(bar.value(), 1000);
    EXPECT_EQ(Title(form), std::to_string(bar.value() / 10) +
                               "\u00A0% — Conversions\u00A0: 1 en cours — Vorlane");
    EXPECT_EQ(row->Ui().NameLabel->text().toStdString(), "long.flv — en cours");
    EXPECT_EQ(row->Ui().ElapsedLabel->text().toStdString().rfind("Temps écoulé\u00A0: 0:", 0), 0u);
    EXPECT_EQ(row->Ui().LeftLabel->text().toStdString().rfind("Temps restant estimé\u00A0: ", 0),
              0u);

    // The first answer is "Non"; press changes to "Oui" for the second click.
    BoxAnswers answers("Non");
    const std::string question = "StopBox Arrêter la conversion de «\u00A0" + scratch / "long.flv" +
                                 "\u00A0»\u202F?\nLe fichier écrit jusqu’ici sera effacé.";
    QPushButton* stop = row->Ui().StopButton;
    EXPECT_EQ(stop->text().toStdString(), "Arrêter");
    // "Non": nothing changes.
    QTest::mouseClick(stop, Qt::LeftButton);
    // Exactly one question, with the source path in guillemets and a narrow no-break space before
    // '?'.
    EXPECT_EQ(answers.asked, std::vector<std::string>{question});
    EXPECT_EQ(TForm1Access::ConversionsRunning(form), 1u);
    EXPECT_TRUE(EndText(*row).empty());
    // "Oui": the encoder ends soon and what it wrote goes; the row stays to say so.
    answers.press = "Oui";
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(answers.asked.size(), 2u);
    // After "Oui" the running count drops to zero. The row is kept, showing the stopped state.
    EXPECT_TRUE(WaitFor([&] { return TForm1Access::ConversionsRunning(form) == 0; }));
    ASSERT_TRUE(WaitForEnd(*row));
    EXPECT_FALSE(row.isNull());
    EXPECT_TRUE(row->Ui().StopButton->isHidden());
    EXPECT_TRUE(row->Ui().OpenFolder->isHidden());
    EXPECT_NE(EndText(*row).find("a été arrêtée"), std::string::npos) << EndText(*row);
    EXPECT_EQ(row->Ui().NameLabel->text().toStdString(), "long.flv — arrêtée");
    EXPECT_EQ(Title(form), "Conversions\u00A0: 1 arrêtée — Vorlane");
    // A stopped conversion leaves neither the final file nor the hidden part file.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(test::PartFile(scratch / "out"), "");
    // Ended: "Retirer les conversions finies" takes it too.
    QPushButton* clear = TForm1Access::Conversions(form)->Ui().ClearFinished;
    EXPECT_TRUE(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ConversionTest, FilesOpenedTogetherGoOnPastABoxAndOneCauseIsToldOnce) {
    // Every box recorded and answered: "Non" to a question, "OK" to the others.
    std::vector<std::string> boxes;
    // Answers "Non" to the overwrite question and "OK" to an error box, recording only each box's
    // name.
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
    // Names with several dots: the outputs keep every part but the last extension, for example
    // "2009.01.05 anniversaire.mpg".
    for (const char* name : {"2009.01.05 anniversaire.flv", "kept.flv", "2009.02.14 mariage.flv"}) {
        fs::copy(scratch / "clip.flv", films + name);
        files.push_back(QString::fromStdString(films + name));
    }
    // kept.mpg already exists beside kept.flv, so opening these files asks once. The "Non" answer
    // skips that file, and the other two still get rows.
    test::WriteFile(films + "kept.mpg", "old");
    // No destination: beside the sources.
    form.OpenFiles(files);
    EXPECT_EQ(boxes, std::vector<std::string>{"OverwriteBox"});
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (ConversionRow* row : rows) {
        ASSERT_TRUE(WaitForEnd(*row));
        EXPECT_EQ(EndText(*row).rfind("La conversion est terminée.", 0), 0u) << EndText(*row);
    }
    for (const char* output : {"2009.01.05 anniversaire.mpg", "2009.02.14 mariage.mpg"})
        EXPECT_NEAR(VideoSeconds(films + output), 2.0, 0.2) << output;
    // The refused file keeps its old content.
    EXPECT_EQ(test::ReadFile(films + "kept.mpg"), "old");

    // No ffmpeg anywhere: the same cause for each file, told once.
    fs::remove(scratch / "prog/ffmpeg");
    boxes.clear();
    form.OpenFiles(files);
    // Only one error box is expected, and no overwrite question even though outputs now exist. No
    // new rows are added either.
    EXPECT_EQ(boxes, std::vector<std::string>{"ErrorBox"});
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(ConversionTest, ANameThatAnotherConversionTakesIsNumberedUnderTheOutputLine) {
    Fill(scratch / "clip.flv", scratch / "out");
    QStringList files;
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(scratch / folder);
        // Two sources with the same name in different folders, both converted into the one out
        // folder from Fill.
        const std::string source = scratch / (std::string(folder) + "/clip.flv");
        fs::copy(scratch / "clip.flv", source);
        files.push_back(QString::fromStdString(source));
    }
    form.OpenFiles(files);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Ui().OutputLabel->text().toStdString(),
              "Fichier produit\u00A0: " + scratch / "out/clip.mpg");
    // The second conversion cannot take clip.mpg, which the first one holds. It gets " (2)", and a
    // second line under the output line says why.
    EXPECT_EQ(rows[1]->Ui().OutputLabel->text().toStdString(),
              "Fichier produit\u00A0: " + scratch / "out/clip (2).mpg" +
                  "\nEnregistré sous «\u00A0clip (2).mpg\u00A0»\u00A0: «\u00A0clip.mpg\u00A0» "
                  "est le nom d’une autre conversion.");
    for (ConversionRow* row : rows)
        ASSERT_TRUE(WaitForEnd(*row));
    for (const char* output : {"out/clip.mpg", "out/clip (2).mpg"})
        EXPECT_NEAR(VideoSeconds(scratch / output), 2.0, 0.2) << output;
}

TEST_F(ConversionTest, TheStopQuestionGoesWhenItsConversionEnds) {
    Fill(scratch / "clip.flv", scratch / "out");
    Click();
    ASSERT_EQ(Rows().size(), 1u);
    ConversionRow& row = *Rows()[0];
    ASSERT_EQ(TForm1Access::ConversionsRunning(form), 1u);
    // The user leaves the question open; the conversion ends meanwhile.
    test::ShowCounter asked("StopBox");
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Leaves the question open. After 120 s the test fails and rejects the box, so a question that
    // never goes cannot hang the test.
    test::ModalHandler leave([&](QWidget* modal) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the question stayed after the end";
            qobject_cast<QDialog*>(modal)->reject();
        }
    });
    // This click blocks inside the modal question until the program closes it at the conversion's
    // end.
    QTest::mouseClick(row.Ui().StopButton, Qt::LeftButton);
    EXPECT_EQ(asked.Count(), 1);
    // No modal is left once the click returns.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(EndText(row).rfind("La conversion est terminée.", 0), 0u) << EndText(row);
}

TEST_F(ConversionTest, TheWindowStaysInsideTheScreen) {
    QScreen* screen = form.screen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    // The main window low and right, where a window below it would leave the screen.
    form.move(room.right() - form.width() / 2, room.bottom() - form.height() / 2);
    // Ten rows make the conversions window grow. It must still fit inside the available area.
    for (int i = 0; i < 10; ++i) {
        Fill(scratch / "clip.flv", scratch / ("out" + std::to_string(i)));
        Click();
    }
    ASSERT_EQ(Rows().size(), 10u);
    const ConversionsForm* window = TForm1Access::Conversions(form);
    EXPECT_TRUE(room.contains(window->frameGeometry()))
        << "inside " << room.width() << "x" << room.height();
    for (ConversionRow* row : Rows())
        ASSERT_TRUE(WaitForEnd(*row));
}

TEST_F(ConversionTest, ClosingTheMainWindowLeavesTheEncoderToFinish) {
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    const std::string out = scratch / "out/clip.mpg";
    Fill(scratch / "long.flv", scratch / "out");
    Click();
    ASSERT_EQ(Rows().size(), 1u);
    // Long enough for the encoder to be running. If the conversion already ended, the test says it
    // cannot tell.
    QTest::qWait(300);
    ASSERT_EQ(TForm1Access::ConversionsRunning(form), 1u)
        << "the conversion ended too soon to tell";
    // Nothing waits: no question, the conversions' window goes with the main one.
    test::ModalHandler none([](QWidget* modal) {
        ADD_FAILURE() << "asked " << modal->objectName().toStdString();
        modal->close();
    });
    form.close();
    QTest::qWait(50);
    EXPECT_FALSE(TForm1Access::Conversions(form)->isVisible());
    // Waits up to 3000 × 20 ms, that is 60 s, for the encoder to finish after the window closed.
    for (int i = 0; i < 3000 && TForm1Access::ConversionsRunning(form) > 0; ++i)
        QTest::qWait(20);
    EXPECT_EQ(TForm1Access::ConversionsRunning(form), 0u);
    // The long source lasts 40 s, so a whole output shows that the encoder ran to its end.
    EXPECT_NEAR(VideoSeconds(out), 40.0, 0.2);
    EXPECT_EQ(test::PartFile(scratch / "out"), "");
}

// With one encoder, the first of three conversions runs and the other two wait.
TEST_F(QueueTest, ClosingWithConversionsWaitingAsksFirst) {
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    for (const char* folder : {"a", "b", "c"}) {
        Fill(scratch / "long.flv", scratch / folder);
        Click();
    }
    ASSERT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows()[1]->Ui().ElapsedLabel->text().toStdString(), "En attente");
    EXPECT_EQ(Rows()[2]->Ui().NameLabel->text().toStdString(), "long.flv — en attente");
    EXPECT_TRUE(Title(form).ends_with("Conversions\u00A0: 1 en cours, 2 en attente — Vorlane"))
        << Title(form);
    // The question counts only the waiting conversions: two here.
    const std::string question = "QuitBox 2 conversions attendent encore leur tour.\nSi vous "
                                 "quittez, elles ne seront pas faites. Celles en cours iront "
                                 "jusqu’au bout de leur fichier.";
    // "Annuler": everything stays as it was.
    BoxAnswers answers("Annuler");
    form.close();
    EXPECT_EQ(answers.asked, std::vector<std::string>{question});
    // "Annuler" keeps both windows open and both conversions waiting.
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(TForm1Access::Conversions(form)->isVisible());
    EXPECT_EQ(TForm1Access::ConversionsWaiting(form), 2u);
    // "Quitter": the waiting ones never start, the running one finishes its file.
    answers.press = "Quitter";
    form.close();
    EXPECT_EQ(answers.asked.size(), 2u);
    EXPECT_FALSE(form.isVisible());
    ASSERT_TRUE(WaitFor([&] { return TForm1Access::ConversionsRunning(form) == 0; }, 120s));
    EXPECT_NEAR(VideoSeconds(scratch / "a/clip.mpg"), 40.0, 0.2);
    // A short wait after the running one ends. A waiting conversion that did start would have
    // written something into b or c by then.
    QTest::qWait(300);
    for (const char* folder : {"b", "c"})
        EXPECT_TRUE(fs::is_empty(scratch / folder)) << folder;
}

TEST_F(QueueTest, AWaitingRowsQuestionGoesWhenItStarts) {
    // A long first conversion: the second still waits when its question comes,
    // however slow the machine.
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    Fill(scratch / "long.flv", scratch / "first");
    Click();
    Fill(scratch / "clip.flv", scratch / "second");
    Click();
    ASSERT_EQ(Rows().size(), 2u);
    ConversionRow& waiting = *Rows()[1];
    ASSERT_EQ(waiting.RowState(), ConversionRow::State::Waiting);
    // Asked while it waits and left open: once it starts, that question no
    // longer holds and goes; the conversion goes on to its whole end.
    std::vector<std::string> asked;
    // The handler can be called again for a box that is still open. The "seen" property records
    // each box once. It never answers, so the box goes only if the program closes it.
    test::ModalHandler leave([&](QWidget* modal) {
        if (modal->property("seen").isNull()) {
            modal->setProperty("seen", true);
            asked.push_back(qobject_cast<QMessageBox*>(modal)->text().toStdString());
        }
    });
    // Blocks in the question until it is withdrawn, which happens when the waiting row starts.
    QTest::mouseClick(waiting.Ui().StopButton, Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<std::string>{app::WaitingStopQuestion(scratch / "clip.flv")});
    // The row has left the waiting state by the time the question is gone.
    EXPECT_NE(waiting.RowState(), ConversionRow::State::Waiting);
    // 180 s, because the long first conversion must finish before this one runs to its end.
    ASSERT_TRUE(WaitForEnd(waiting, 180s));
    EXPECT_NEAR(VideoSeconds(scratch / "second/clip.mpg"), 2.0, 0.2);
}

TEST_F(QueueTest, AWaitingRowStoppedNeverStarts) {
    ASSERT_TRUE(test_media::MakeSource(scratch / "long.flv", kLongSource));
    Fill(scratch / "long.flv", scratch / "first");
    Click();
    Fill(scratch / "clip.flv", scratch / "second");
    Click();
    ConversionRow& waiting = *Rows().at(1);
    // "Oui" stops the waiting row before it starts.
    BoxAnswers answers("Oui");
    QTest::mouseClick(waiting.Ui().StopButton, Qt::LeftButton);
    EXPECT_EQ(answers.asked, std::vector<std::string>{
                                 "StopBox " + app::WaitingStopQuestion(scratch / "clip.flv")});
    // A waiting row ends at once when stopped, without any encoder, hence the short 5 s limit.
    ASSERT_TRUE(WaitForEnd(waiting, 5s));
    EXPECT_EQ(waiting.RowState(), ConversionRow::State::Stopped);
    EXPECT_EQ(waiting.Ui().NameLabel->text().toStdString(), "clip.flv — arrêtée");
    EXPECT_NE(Title(form).find(", 1 arrêtée — Vorlane"), std::string::npos) << Title(form);
    ASSERT_TRUE(WaitForEnd(*Rows()[0], 180s));
    // Leaves time for any start that should not happen, after the first conversion ends. The
    // second folder must stay empty.
    QTest::qWait(300);
    EXPECT_TRUE(fs::is_empty(scratch / "second"));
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
            // Typing the path into the name field and accepting picks the source. Its base name is
            // "my", the part before the first dot.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(source));
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::mouseClick(form.findChild<QToolButton*>("OpenAs"), Qt::LeftButton);
    }
    {
        ModalWatcher pick([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // The folder chooser is accepted on the out folder. The field then gets a closing '/'.
            dialog->setDirectory(QString::fromStdString(scratch / "out"));
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::mouseClick(form.findChild<QToolButton*>("SaveAs"), Qt::LeftButton);
    }
    EXPECT_EQ(form.findChild<QLineEdit*>("OutSrc")->text().toStdString(), scratch / "out" + "/");
    Click();
    ASSERT_EQ(Rows().size(), 1u);
    ASSERT_TRUE(WaitForEnd(*Rows()[0]));
    // The default codec is MPEG 2, and the base name taken from the dialog gives my.mpg.
    EXPECT_EQ(test_media::ProbeStreams(scratch / "out/my.mpg").video, "mpeg2video");
}

} // namespace
} // namespace vorlane::app
