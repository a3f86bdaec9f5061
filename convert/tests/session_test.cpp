// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion session against recording windows and a poll loop, with
// stand-ins for the encoder and with the real ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "convert/conversion_session.h"
#include "convert/tests/encoder_texts.h"
#include "convert/tests/media_fixture.h"
#include "convert/tests/poll_loop.h"
#include "convert/tests/recording_window.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/stand_in.h"

namespace vorlane::convert {
namespace {

namespace fs = std::filesystem;

using test_media::kLongSource;
using test_media::VideoSeconds;
using namespace std::chrono_literals;
using test::ScratchDir;
using test_media::PollLoop;
using test_media::RecordingWindow;

// waitpid(-1, WNOHANG) fails with ECHILD only when this process has no child at all. A 0 for a
// child still running, or a pid, gives true, and a finished child found here is also reaped.
bool HasChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets its own folders, loop and window, and session_ keeps the session's default
// encoder limit.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        prog_ = dir_.Folder("prog");
        out_ = dir_.Folder("out");
        window_.programFile = prog_ + "vorlane";
        window_.destination = out_;
        window_.baseName = "clip";
        // clip.flv is not created here; tests that need a real source make it.
        window_.source = dir_ / "clip.flv";
    }
    // The real encoder beside the program, as a user may place it.
    void UseRealEncoder() {
        const std::string ffmpeg = FindOnPath("ffmpeg");
        ASSERT_FALSE(ffmpeg.empty());
        // The session looks for ffmpeg beside the program file, so a symlink there is enough.
        fs::create_symlink(ffmpeg, prog_ + "ffmpeg");
    }
    void UseStandIn(const std::string& afterwards) {
        // afterwards is the shell the recording ffmpeg runs. In the scripts below, the last
        // argument is the hidden output, and descriptor 3 takes the progress report (-progress
        // pipe:3).
        test::WriteRecordingStandIn(prog_ + "ffmpeg", dir_.Folder("records"), "ffmpeg", afterwards);
    }
    bool RunUntilEnded(std::size_t view, std::chrono::milliseconds timeout = 60s) {
        // The view count is checked first, since a view may not be open yet when the loop starts.
        return loop_.RunUntil(
            [&] { return window_.views.size() > view && !window_.views[view]->ends.empty(); },
            timeout);
    }
    // The first end text; at() throws when the view never ended.
    const std::string& EndOf(std::size_t view) { return window_.views.at(view)->ends.at(0); }

    ScratchDir dir_;
    std::string prog_, out_;
    PollLoop loop_;
    RecordingWindow window_;
    ConversionSession session_{window_, loop_};
};

TEST_F(Session, RealConversionShowsProgressThenItsEnd) {
    UseRealEncoder();
    // A 3 s FLV that tells its own length, so the bar can show a share.
    ASSERT_TRUE(test_media::MakeTestFlv(window_.source, 3));
    session_.SpeedButton2Click();
    ASSERT_EQ(window_.views.size(), 1u);
    // clip.mpg does not exist yet, so nothing is asked.
    EXPECT_TRUE(window_.questions.empty());
    EXPECT_EQ(window_.views[0]->conversion->Output(), out_ + "clip.mpg");
    ASSERT_TRUE(RunUntilEnded(0));

    const auto& view = *window_.views[0];
    EXPECT_TRUE(view.succeeded);
    EXPECT_EQ(view.ends.size(), 1u);
    const auto size = fs::file_size(out_ + "clip.mpg");
    // The size is checked only around its number: "(" before it and " octets)" after.
    EXPECT_TRUE(Contains(EndOf(0), "La conversion est terminée.\nFichier produit\u00A0: " + out_ +
                                       "clip.mpg ("))
        << EndOf(0);
    EXPECT_TRUE(Contains(EndOf(0), " octets)")) << size;
    ASSERT_FALSE(view.progress.empty());
    // The first report comes at the start, before any time has passed.
    EXPECT_EQ(view.progress.front().elapsed, "Temps écoulé\u00A0: 0:00");
    // ffprobe told the length, so the bar shows the share done, never going back.
    std::vector<int> shares;
    for (const auto& p : view.progress)
        if (p.permille)
            shares.push_back(*p.permille);
    ASSERT_FALSE(shares.empty());
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    // The last share is near the end and not above 1000 permille.
    EXPECT_GE(shares.back(), 900);
    EXPECT_LE(shares.back(), 1000);
    EXPECT_EQ(test_media::ProbeStreams(out_ + "clip.mpg").video, "mpeg2video");
    EXPECT_EQ(loop_.Watched(), 0u);
    // Every child was reaped: none is left running or as a zombie.
    EXPECT_FALSE(HasChildLeft());
}

TEST_F(Session, FailuresGiveTheirCauseThenTheEncodersOwnLines) {
    UseRealEncoder();
    test::WriteFile(dir_ / "text.flv", "not a video at all\n");
    test::WriteFile(out_ + "clip.mpg", "kept");
    // Yes to the overwrite question. As both conversions fail, the old clip.mpg must stay.
    window_.answer = true; // the file is to be replaced: it stays as it was
    const struct {
        std::string source, cause, left, line;
    } cases[] = {
        {dir_ / "text.flv",
         "Le fichier à convertir contient des données invalides\u00A0: ce n’est pas une vidéo FLV, "
         "ou il est abîmé. Choisissez un autre fichier.",
         "Le fichier «\u00A0" + out_ + "clip.mpg\u00A0» qui existait est resté tel qu’il était.",
         dir_ / "text.flv" + ": Invalid data found when processing input"},
        {dir_ / "none.flv",
         "Le fichier à convertir n’existe pas. Vérifiez son nom et son dossier, puis recommencez.",
         "Le fichier «\u00A0" + out_ + "clip.mpg\u00A0» qui existait est resté tel qu’il était.",
         dir_ / "none.flv" + ": No such file or directory"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].source);
        window_.source = cases[i].source;
        session_.SpeedButton2Click();
        ASSERT_TRUE(RunUntilEnded(i));
        EXPECT_FALSE(window_.views[i]->succeeded);
        // The end text is built in order: heading, cause, exit code, what became of the old file,
        // then ffmpeg's own line.
        EXPECT_EQ(EndOf(i), "La conversion de «\u00A0" + cases[i].source + "\u00A0» en «\u00A0" +
                                out_ + "clip.mpg\u00A0» a échoué.\n" + cases[i].cause +
                                "\nffmpeg s’est terminé avec le code 1.\n" + cases[i].left +
                                "\nMessage de ffmpeg\u00A0:\n" + cases[i].line);
        EXPECT_EQ(test::ReadFile(out_ + "clip.mpg"), "kept");
        // No hidden file is left in the destination.
        EXPECT_EQ(test::PartFile(out_), "");
    }
    EXPECT_FALSE(HasChildLeft());
}

TEST_F(Session, WithoutProberTheWindowSaysSoAndARefusedRateIsTold) {
    UseRealEncoder();
    // ffprobe neither beside ffmpeg nor on PATH.
    const char* path = std::getenv("PATH");
    const std::string saved = path != nullptr ? path : "";
    ::setenv("PATH", prog_.c_str(), 1);
    window_.codec = 0; // MPEG 1, which takes no 12 fps
    test_media::SourceRecipe recipe;
    // A 12 fps source: told.flv keeps its metadata, and clip.flv is its copy without it.
    recipe.frameRate = 12;
    const std::string told = dir_ / "told.flv";
    // Without its metadata the file does not tell its rate itself.
    const bool made =
        test_media::MakeSource(told, recipe) &&
        test_media::RunAndWait({"ffmpeg", "-nostdin", "-v", "error", "-i", told, "-c", "copy",
                                "-flvflags", "no_metadata", window_.source}) == 0;
    // clip.flv has no prober and no metadata, so its rate is left to ffmpeg, and MPEG 1 refuses
    // it.
    session_.SpeedButton2Click();
    const bool ended = RunUntilEnded(0);
    // With it, the rate is known all the same.
    window_.source = told;
    window_.baseName = "told";
    session_.SpeedButton2Click();
    const bool toldEnded = RunUntilEnded(1);
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(made);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(toldEnded);
    EXPECT_TRUE(window_.views[1]->succeeded) << EndOf(1);
    // With the 12 fps rate known, the output comes out at 24 fps.
    EXPECT_EQ(test_media::Decode(out_ + "told.mpg").video.rate, (FrameRate{24, 1}));
    EXPECT_FALSE(window_.views[0]->succeeded);
    const std::string& end = EndOf(0);
    EXPECT_TRUE(Contains(end, "a échoué.\nLe codec choisi n’accepte pas la cadence d’images de la "
                              "source. Choisissez MPEG 2 ou AVI.\nffmpeg s’est terminé avec le "
                              "code 1.\nAucun fichier n’a été laissé.\nMessage de ffmpeg\u00A0:\n"))
        << end;
    EXPECT_TRUE(Contains(end, "MPEG-1/2 does not support 12/1 fps")) << end;
    // The note on the missing prober ends the text, after ffmpeg's message.
    EXPECT_TRUE(end.ends_with("\n\nVorlane n’a pas pu examiner la source (ffprobe est "
                              "introuvable, à côté de ffmpeg comme dans les dossiers des "
                              "programmes (PATH))\u00A0: le son a été encodé, et la cadence "
                              "d’images laissée à ffmpeg."))
        << end;
    EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
    EXPECT_EQ(test::PartFile(out_), "");
}

// Each destination is refused before anything starts: a missing folder, a plain file, and a path
// through a file.
TEST_F(Session, AFolderThatCannotTakeTheFileIsRefusedBeforeAnyStart) {
    UseStandIn("");
    // A plain file where the destination expects a folder.
    test::WriteFile(dir_ / "plain", "");
    const struct {
        std::string destination, reason;
    } cases[] = {
        {dir_ / "nowhere/", "Son dossier n’existe pas. Choisissez un dossier existant."},
        {dir_ / "plain/", "Son dossier est un fichier, pas un dossier. Choisissez un dossier "
                          "existant."},
        {dir_ / "plain/deeper/", "Son dossier n’existe pas. Choisissez un dossier existant."},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].destination);
        window_.destination = cases[i].destination;
        session_.SpeedButton2Click();
        ASSERT_EQ(window_.views.size(), i + 1);
        // Told at once: nothing was started.
        ASSERT_EQ(window_.views[i]->ends.size(), 1u);
        EXPECT_FALSE(window_.views[i]->succeeded);
        const std::string output = cases[i].destination + "clip.mpg";
        EXPECT_EQ(EndOf(i), "La conversion de «\u00A0" + window_.source + "\u00A0» en «\u00A0" +
                                output + "\u00A0» a échoué.\nLe fichier «\u00A0" + output +
                                "\u00A0» ne peut pas être écrit. " + cases[i].reason);
    }
    EXPECT_EQ(loop_.Watched(), 0u);
    // No ffmpeg run left a record.
    EXPECT_TRUE(test::ReadRecords(dir_.Folder("records"), "ffmpeg").empty());
}

TEST_F(Session, EncoderWritesAHiddenNameThatTakesTheOutputsOnlyAtItsEnd) {
    // Holds its file open until told to end, so that it can be seen while it runs.
    UseStandIn("printf partial > \"$(eval echo \\${$#})\"\nwhile :; do sleep 0.05; done\n");
    // The script writes "partial" to its last argument, the hidden output, then loops until
    // killed; the eval of \${$#} gives that last argument.
    const std::string records = dir_.Folder("records");
    const std::string output = out_ + "clip.mpg";
    // The options the session puts before the encoder's own arguments: errors only, no stats, the
    // report on descriptor 3, and -y.
    const std::vector<std::string> report = {"-hide_banner", "-loglevel", "error", "-nostats",
                                             "-progress",    "pipe:3",    "-y"};

    // An existing file: asked; "Non" starts nothing, "Oui" starts the encoder.
    test::WriteFile(output, "old");
    session_.SpeedButton2Click();
    // The first question got "Non": no window opened and nothing started.
    EXPECT_TRUE(window_.views.empty());
    window_.answer = true;
    session_.SpeedButton2Click();
    ASSERT_EQ(window_.views.size(), 1u);
    const std::string question = "OverwriteBox Le fichier «\u00A0" + output +
                                 "\u00A0» existe déjà.\nVoulez-vous le remplacer\u202F?";
    // Both clicks asked the same question, whose name is "OverwriteBox".
    EXPECT_EQ(window_.questions, (std::vector<std::string>{question, question}));

    ASSERT_TRUE(
        loop_.RunUntil([&] { return test::ReadRecords(records, "ffmpeg").size() == 1; }, 10s));
    const auto got = test::ReadRecords(records, "ffmpeg");
    std::vector<std::string> args = got[0].arguments;
    ASSERT_FALSE(args.empty());
    // The hidden path is taken off and checked on its own, as part of its name varies.
    const std::string written = args.back();
    args.pop_back();
    std::vector<std::string> wanted = report;
    // The source does not exist, so ffprobe tells nothing of it.
    for (const std::string& piece :
         EncoderArguments({window_.source, out_, "clip", {false, true, false}}, SourceInfo{}))
        wanted.push_back(piece);
    wanted.pop_back();
    EXPECT_EQ(args, wanted);
    // The hidden file lies in the output's folder.
    EXPECT_EQ(written.substr(0, out_.size()), out_);
    const std::string name = fs::path(written).filename();
    // It starts with a dot, then the base name, and ends in ".part.mpg".
    EXPECT_TRUE(name.starts_with(".clip.") && name.ends_with(".part.mpg")) << name;
    EXPECT_FALSE(got[0].inheritedWatchedFd);

    // While it runs, the file that it replaces stays as it was.
    ASSERT_TRUE(loop_.RunUntil([&] { return test::ReadFile(written) == "partial"; }, 10s));
    EXPECT_EQ(test::ReadFile(output), "old");
    // A stop removes what was written; the old file stays.
    window_.views[0]->conversion->Stop();
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_EQ(test::ReadFile(output), "old");
    EXPECT_FALSE(fs::exists(written));
    EXPECT_EQ(EndOf(0), "La conversion de «\u00A0" + window_.source +
                            "\u00A0» a été arrêtée à votre demande.\nCe qui avait été converti a "
                            "été effacé\u202F; le fichier «\u00A0" +
                            output + "\u00A0» qui existait est resté tel qu’il était.");
}

TEST_F(Session, EncoderThatCannotStartAfterTheProbeEndsInItsWindow) {
    // A script whose interpreter does not exist, so its exec fails after the probe has run.
    test::WriteFile(prog_ + "ffmpeg", "#!" + dir_ / "nowhere/sh" + "\n",
                    std::filesystem::perms::owner_all);
    // The probe needs a real ffprobe, found through PATH.
    ASSERT_FALSE(FindProber(prog_ + "ffmpeg").empty()) << "needs an ffprobe on PATH";
    session_.SpeedButton2Click();
    ASSERT_EQ(window_.views.size(), 1u);
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_FALSE(window_.views[0]->succeeded);
    // NotStartedText with kMissing gives the text expected for an encoder that could not start.
    EXPECT_EQ(EndOf(0), "La conversion de «\u00A0" + window_.source + "\u00A0» en «\u00A0" + out_ +
                            "clip.mpg\u00A0» a échoué.\n" +
                            test::NotStartedText(prog_ + "ffmpeg", test::kMissing));
    // After a failed start, nothing runs, nothing is watched and no child is left.
    EXPECT_FALSE(window_.views[0]->conversion->Running());
    EXPECT_EQ(loop_.Watched(), 0u);
    EXPECT_FALSE(HasChildLeft());
}

TEST_F(Session, ADeathBySignalIsAFailure) {
    // The script writes a line to stderr, then sends SIGSEGV to its own shell.
    UseStandIn("printf 'about to crash\\n' >&2\nkill -SEGV $$\n");
    session_.SpeedButton2Click();
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_FALSE(window_.views[0]->succeeded);
    // A death by signal names the signal, says that no file was left, and quotes stderr.
    EXPECT_TRUE(Contains(EndOf(0), "a échoué.\nffmpeg a été arrêté par le signal SIGSEGV."
                                   "\nAucun fichier n’a été laissé."
                                   "\nMessage de ffmpeg\u00A0:\nabout to crash"))
        << EndOf(0);
}

TEST_F(Session, AnEncoderKilledFromOutsideSaysWhatStays) {
    UseStandIn("printf partial > \"$(eval echo \\${$#})\"\nwhile :; do sleep 0.05; done\n");
    session_.SpeedButton2Click();
    auto& conversion = *window_.views[0]->conversion;
    // Waits until the hidden file holds something, so the encoder is well under way.
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
            const std::string part = test::PartFile(out_);
            return !part.empty() && fs::file_size(part) > 0;
        },
        10s));
    // The encoder itself, below the supervisor that we started.
    const std::string supervisor = std::to_string(conversion.EncoderPid());
    const pid_t encoder = static_cast<pid_t>(std::atoi(
        test::ReadFile("/proc/" + supervisor + "/task/" + supervisor + "/children").c_str()));
    ASSERT_GT(encoder, 0);
    // Killing the encoder itself, below the supervisor, reaches the session as a death by SIGKILL.
    ASSERT_EQ(::kill(encoder, SIGKILL), 0);
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_TRUE(Contains(EndOf(0), "a échoué.\nffmpeg a été arrêté par le signal SIGKILL."
                                   "\nAucun fichier n’a été laissé."))
        << EndOf(0);
    EXPECT_EQ(test::PartFile(out_), "");
    // Neither the hidden file nor the final one remains.
    EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
}

TEST_F(Session, ProgressLinesReachTheWindowInOrder) {
    // Without a known duration the bar is busy; the times are shown all the same.
    UseStandIn("printf 'out_time_us=500000\\nprogress=continue\\n' >&3\nsleep 0.2\n"
               "printf 'out_time_us=1000000\\nprogress=end\\n' >&3\n");
    // The source does not exist here, so no length is known. The script writes two report blocks
    // on descriptor 3, 0.2 s apart.
    session_.SpeedButton2Click();
    ASSERT_TRUE(RunUntilEnded(0));
    const auto& progress = window_.views[0]->progress;
    ASSERT_GE(progress.size(), 3u); // at the start, and for each block
    for (const auto& p : progress) {
        // No share is shown, so the bar stays busy.
        EXPECT_FALSE(p.permille.has_value());
        EXPECT_EQ(p.left, "Temps restant estimé\u00A0: inconnu");
    }
    EXPECT_TRUE(window_.views[0]->succeeded);
    // The stand-in wrote nothing: no empty file is left, and the end gives no size.
    EXPECT_TRUE(EndOf(0).starts_with("La conversion est terminée.\nFichier produit\u00A0: " + out_ +
                                     "clip.mpg\n\nVorlane n’a pas pu examiner la source"))
        << EndOf(0);
    EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
    EXPECT_EQ(test::PartFile(out_), "");
}

TEST_F(Session, StopSendsSigtermThenSigkill) {
    // Ignores SIGTERM: only SIGKILL ends it.
    UseStandIn("trap '' TERM\nprintf x > \"$(eval echo \\${$#})\"\nwhile :; do sleep 0.1; done\n");
    session_.SpeedButton2Click();
    auto& conversion = *window_.views[0]->conversion;
    // Its trap is set once it has written.
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
            const std::string part = test::PartFile(out_);
            return !part.empty() && fs::file_size(part) > 0;
        },
        10s));
    // Times the stop, to show that SIGKILL comes only after kTermGrace.
    const auto before = std::chrono::steady_clock::now();
    conversion.Stop();
    ASSERT_TRUE(RunUntilEnded(0, 30s));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, kTermGrace);
    // The status shows that SIGKILL, not SIGTERM, ended it.
    EXPECT_EQ(conversion.Status()->signal, SIGKILL);
    EXPECT_TRUE(window_.views[0]->stopped);
    // With no old file, the text says that none was created.
    EXPECT_TRUE(Contains(EndOf(0), "a été arrêtée à votre demande.\nCe qui avait été converti a "
                                   "été effacé\u00A0: aucun fichier «\u00A0" +
                                       out_ + "clip.mpg\u00A0» n’a été créé."))
        << EndOf(0);
    EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
    EXPECT_EQ(test::PartFile(out_), "");
    // The grace timer is gone once the encoder has ended.
    EXPECT_EQ(loop_.Timers(), 0u);
}

TEST_F(Session, AStoppedRealEncoderLeavesNothingAndAnOldFileStays) {
    UseRealEncoder();
    // A long source, so that each stop comes while the encoder still writes.
    ASSERT_TRUE(test_media::MakeSource(window_.source, kLongSource));
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "replacing a file" : "a new file");
        // Each pass opens a new view at the end of views.
        const std::size_t view = window_.views.size();
        if (old)
            test::WriteFile(out_ + "clip.mpg", "old");
        // Answers Yes on the pass where clip.mpg exists.
        window_.answer = true;
        session_.SpeedButton2Click();
        auto conversion = window_.views[view]->conversion;
        // Under way: some of the file is written, under its hidden name.
        ASSERT_TRUE(loop_.RunUntil(
            [&] {
                const std::string part = test::PartFile(out_);
                return !part.empty() && fs::file_size(part) > 0;
            },
            60s));
        conversion->Stop();
        ASSERT_TRUE(RunUntilEnded(view, 60s));
        EXPECT_TRUE(window_.views[view]->stopped);
        EXPECT_FALSE(window_.views[view]->succeeded);
        // A stopped replacement keeps the old file; a stopped new one leaves none.
        if (old)
            EXPECT_EQ(test::ReadFile(out_ + "clip.mpg"), "old");
        else
            EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
        EXPECT_EQ(test::PartFile(out_), "");
        EXPECT_EQ(loop_.Timers(), 0u);
    }
}

TEST_F(Session, EncoderOutlivesTheSessionAndItsReaders) {
    UseRealEncoder();
    ASSERT_TRUE(test_media::MakeSource(window_.source, kLongSource));
    pid_t pid = -1;
    {
        PollLoop loop;
        // A session and loop of its own, destroyed at the end of this block while the encoder
        // still runs.
        ConversionSession session(window_, loop);
        session.SpeedButton2Click();
        const auto& conversion = *window_.views[0]->conversion;
        // Waits for a positive EncoderPid, the sign that the encoder started.
        ASSERT_TRUE(loop.RunUntil([&] { return conversion.EncoderPid() > 0; }, 10s));
        pid = conversion.EncoderPid();
        // Under way, with its report read; it goes on writing it after we have gone.
        loop.RunUntil([] { return false; }, 300ms);
        ASSERT_TRUE(window_.views[0]->ends.empty()) << "ended too soon to tell";
        // Closing the window detaches the conversion before its session goes.
        window_.Close(0);
    } // every pipe to the encoder closes here, as when the program ends
    int status = 0;
    // pid is this process's child, so it can be waited for here once the session is gone.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "");
    // The whole long source was converted, and its hidden file took the final name.
    EXPECT_NEAR(VideoSeconds(out_ + "clip.mpg"), 40.0, 0.2);
    EXPECT_EQ(test::PartFile(out_), "");
}

TEST_F(Session, ATruncatedSourceLeavesNoShortFileUnderTheFinalName) {
    UseRealEncoder();
    // It announces 10 s and holds about half of them.
    ASSERT_TRUE(test_media::MakeTestFlv(window_.source, 10));
    fs::resize_file(window_.source, fs::file_size(window_.source) / 2);
    session_.SpeedButton2Click();
    ASSERT_TRUE(RunUntilEnded(0));
    const auto& view = *window_.views[0];
    EXPECT_FALSE(view.succeeded);
    // kShortCode marks an ffmpeg success whose output came out short.
    EXPECT_EQ(view.conversion->Status()->code, kShortCode) << "ffmpeg itself saw no error";
    EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
    EXPECT_EQ(test::PartFile(out_), "");
    // The end says that ffmpeg ended without error, yet the output fell short.
    EXPECT_TRUE(Contains(EndOf(0), "ffmpeg s’est terminé sans erreur, mais le fichier produit ne "
                                   "durait que "))
        << EndOf(0);
    // The text gives the length produced against the 10 s announced.
    EXPECT_TRUE(Contains(EndOf(0), " s sur les 10,")) << EndOf(0);
    EXPECT_TRUE(Contains(EndOf(0), " s annoncées par le fichier à convertir\u00A0: celui-ci est "
                                   "peut-être incomplet.\nCe fichier trop court n’a pas pris le "
                                   "nom «\u00A0" +
                                       out_ +
                                       "clip.mpg\u00A0»\u00A0: il a été effacé."
                                       "\nAucun fichier n’a été laissé."))
        << EndOf(0);
    // The bar shows what the output held, not a full bar.
    ASSERT_TRUE(view.progress.back().permille);
    // Between 200 and 800 permille: the share the short output reached.
    EXPECT_GT(*view.progress.back().permille, 200);
    EXPECT_LT(*view.progress.back().permille, 800);
    EXPECT_EQ(loop_.Watched(), 0u);
    EXPECT_FALSE(HasChildLeft());
}

TEST_F(Session, AnEncoderThatEndsWellButShortLeavesNoFinalFile) {
    // The source tells its 4 s; the encoder writes, reports 1 s as its end and exits 0.
    ASSERT_TRUE(test_media::MakeTestFlv(window_.source, 4));
    // Against the 4 s the source tells: 1 s falls short, and neither an unknown length nor a
    // report with no end block is accepted. 3.95 s is within the half-second allowed, so only the
    // last case takes the final name.
    const struct {
        const char* what;
        std::string report;
        bool placed;
    } cases[] = {
        {"a quarter", "out_time_us=1000000\nprogress=end\n", false},
        {"no length", "out_time_us=N/A\nprogress=end\n", false},
        {"no end block", "out_time_us=4000000\nprogress=continue\n", false},
        {"the whole", "out_time_us=1000000\nprogress=continue\nout_time_us=3950000\nprogress=end\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous pass's output, so that existence reflects this pass alone.
        fs::remove(out_ + "clip.mpg");
        const std::size_t view = window_.views.size();
        // Rewritten each pass: writes "data" to the hidden output and the case's report to
        // descriptor 3, then exits 0.
        UseStandIn("printf data > \"$(eval echo \\${$#})\"\nprintf '" + c.report + "' >&3\n");
        session_.SpeedButton2Click();
        ASSERT_TRUE(RunUntilEnded(view));
        EXPECT_EQ(window_.views[view]->succeeded, c.placed) << EndOf(view);
        EXPECT_EQ(fs::exists(out_ + "clip.mpg"), c.placed);
        EXPECT_EQ(test::PartFile(out_), "");
        if (!c.placed) {
            // A refused output is erased, and the text says so.
            EXPECT_TRUE(Contains(EndOf(view), "il a été effacé.")) << EndOf(view);
        }
    }
}

TEST_F(Session, ProbesOnlyASourceThatDoesNotTellItsFactsAndNeverTheOutput) {
    UseRealEncoder();
    // The recording ffprobe placed beside ffmpeg then execs the real one, so each run is counted.
    const std::string records = dir_.Folder("records");
    // ffprobe beside ffmpeg, recording each run before doing its work.
    test::WriteRecordingStandIn(prog_ + "ffprobe", records, "ffprobe",
                                "exec '" + FindOnPath("ffprobe") + "' \"$@\"\n");
    ASSERT_TRUE(test_media::MakeTestFlv(dir_ / "told.flv", 3));
    // bare.flv is a copy of told.flv without its metadata.
    ASSERT_EQ(test_media::RunAndWait({"ffmpeg", "-nostdin", "-v", "error", "-i", dir_ / "told.flv",
                                      "-c", "copy", "-flvflags", "no_metadata", dir_ / "bare.flv"}),
              0);
    const char* sources[] = {"told", "bare"};
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(sources[i]);
        window_.source = dir_ / (std::string(sources[i]) + ".flv");
        window_.baseName = sources[i];
        session_.SpeedButton2Click();
        ASSERT_TRUE(RunUntilEnded(i));
        EXPECT_TRUE(window_.views[i]->succeeded) << EndOf(i);
    }
    const auto runs = test::ReadRecords(records, "ffprobe");
    // One run only: told.flv gave its facts itself, and the outputs were never probed.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments.back(), dir_ / "bare.flv");
}

// The shortfall allowed is the larger of 0.5 s and 2 %: 9.5 of 10 s passes and 9.4 does not; 98 of
// 100 s passes and 97.9 does not. A longer output passes, as does 0 of 0.4 s, while -1 does not.
TEST_F(Session, TheWholeLengthIsShortByAtMostHalfASecondOrTwoPercent) {
    const struct {
        std::int64_t produced, whole;
        bool reaches;
    } cases[] = {{10'400'000, 10'000'000, true},   {9'500'000, 10'000'000, true},
                 {9'400'000, 10'000'000, false},   {98'000'000, 100'000'000, true},
                 {97'900'000, 100'000'000, false}, {0, 400'000, true},
                 {4'400'000, 10'000'000, false},   {-1, 10'000'000, false}};
    for (const auto& c : cases)
        EXPECT_EQ(ReachesLength(c.produced, c.whole), c.reaches) << c.produced << " of " << c.whole;
}

TEST_F(Session, AStallIsToldAndTheTimeKeepsCounting) {
    // Progress, then nothing for 3.5 s, then progress again, shortly before the end.
    UseStandIn("printf 'out_time_us=500000\\nprogress=continue\\n' >&3\nsleep 3.5\n"
               "printf 'out_time_us=1000000\\nprogress=continue\\n' >&3\nsleep 0.6\n");
    session_.SpeedButton2Click();
    // Set before the loop has run, so it applies from the first report read.
    window_.views[0]->conversion->SetStallAfter(1s);
    ASSERT_TRUE(RunUntilEnded(0, 20s));
    const auto& progress = window_.views[0]->progress;
    std::vector<std::string> stalledAt;
    std::size_t lastStall = 0;
    // Keeps the elapsed time of each stall message, and where the last one was.
    for (std::size_t i = 0; i < progress.size(); ++i)
        if (Contains(progress[i].left, "ffmpeg n’a pas progressé depuis ")) {
            stalledAt.push_back(progress[i].elapsed);
            lastStall = i;
            EXPECT_TRUE(Contains(progress[i].left, " s (il n’a pas été arrêté)."))
                << progress[i].left;
        }
    ASSERT_GE(stalledAt.size(), 2u);
    // Two stall messages with different elapsed times show that the time went on being counted.
    EXPECT_NE(stalledAt.front(), stalledAt.back()) << "the elapsed time stood still";
    // Once progress came back, the window says it no more.
    ASSERT_LT(lastStall + 1, progress.size());
    // The report that ended the stall brings back the usual unknown remaining time.
    EXPECT_EQ(progress[lastStall + 1].left, "Temps restant estimé\u00A0: inconnu");
    // No stall timer is left once the conversion has ended.
    EXPECT_EQ(loop_.Timers(), 0u);
}

TEST_F(Session, AnOutputThatIsAConversionsFileIsRefusedBeforeAnyQuestion) {
    UseRealEncoder();
    const std::string src = dir_.Folder("src");
    // An AVI converted to AVI into its own folder, spelled another way.
    ASSERT_TRUE(test_media::MakeSource(src + "clip.avi", test_media::SourceRecipe{}));
    const std::string avi = test::ReadFile(src + "clip.avi");
    window_.source = src + "clip.avi";
    // With codec 2 the output is src/./clip.avi, the source itself, so the click throws before any
    // question.
    window_.destination = dir_ / "src/./";
    window_.codec = 2;
    window_.answer = true;
    EXPECT_THROW(session_.SpeedButton2Click(), EEncoderError);
    EXPECT_TRUE(window_.questions.empty());
    EXPECT_TRUE(window_.views.empty());

    // A running conversion's source and its output are refused to the next one.
    // An FLV under an MPEG name, so that an output can be called as it is.
    ASSERT_TRUE(test_media::MakeSource(src + "long.flv", kLongSource));
    // The FLV named long.mpg lets a .mpg output land exactly on this running source.
    fs::rename(src + "long.flv", src + "long.mpg");
    const std::string running = test::ReadFile(src + "long.mpg");
    window_.source = src + "long.mpg";
    window_.destination = out_;
    window_.codec = 1;
    session_.SpeedButton2Click();
    ASSERT_EQ(window_.views.size(), 1u);
    // ConversionReading maps any spelling of a running source to that conversion's output, and a
    // file no conversion reads to "".
    EXPECT_EQ(session_.ConversionReading(dir_ / "src//long.mpg"), out_ + "clip.mpg");
    EXPECT_EQ(session_.ConversionReading(src + "clip.avi"), "");
    const struct {
        std::string destination, baseName;
    } refused[] = {{dir_ / "src//", "long"}, {out_ + "./", "clip"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.destination);
        window_.source = src + "clip.avi";
        window_.destination = r.destination;
        window_.baseName = r.baseName;
        EXPECT_THROW(session_.SpeedButton2Click(), EEncoderError);
    }
    EXPECT_EQ(window_.views.size(), 1u);
    EXPECT_TRUE(window_.questions.empty());
    ASSERT_TRUE(RunUntilEnded(0, 120s));
    EXPECT_TRUE(window_.views[0]->succeeded) << EndOf(0);
    // Neither file was touched by the refused clicks.
    EXPECT_EQ(test::ReadFile(src + "long.mpg"), running);
    EXPECT_EQ(test::ReadFile(src + "clip.avi"), avi);
    EXPECT_EQ(session_.ConversionReading(src + "long.mpg"), "") << "ended: nothing is read";
}

TEST_F(Session, TheSourceIsLockedWhileItsEncoderRuns) {
    UseRealEncoder();
    ASSERT_TRUE(test_media::MakeSource(window_.source, kLongSource));
    session_.SpeedButton2Click();
    auto& conversion = *window_.views[0]->conversion;
    ASSERT_TRUE(loop_.RunUntil([&] { return conversion.EncoderPid() > 0; }, 10s));
    const auto downloadCanTake = [&] {
        // The source exists, so there is no O_CREAT. An exclusive flock succeeds only when no lock
        // is held.
        const posix::UniqueFd fd(::open(window_.source.c_str(), O_RDWR | O_CLOEXEC));
        return fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
    };
    EXPECT_FALSE(downloadCanTake());
    ASSERT_TRUE(RunUntilEnded(0, 120s));
    // Released once the encoder has ended.
    EXPECT_TRUE(downloadCanTake());
}

TEST_F(Session, ATypedSourceNamesTheOutputAndItsDescriptorsCloseAtItsEnd) {
    UseStandIn("printf 'out_time_us=500000\\nprogress=end\\n' >&3\n");
    // An empty base name makes the output name come from the source: my.holiday.flv gives my.mpg.
    window_.baseName = "";
    window_.source = dir_ / "my.holiday.flv";
    const auto openFds = [] {
        // Counts this process's open descriptors; the iterator's own descriptor counts the same in
        // both calls.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = openFds();
    for (int i = 0; i < 3; ++i) {
        // From the second run on, my.mpg exists and is replaced.
        window_.answer = true;
        session_.SpeedButton2Click();
        ASSERT_TRUE(RunUntilEnded(static_cast<std::size_t>(i)));
    }
    EXPECT_EQ(window_.views[0]->conversion->Output(), out_ + "my.mpg");
    // The windows still hold their conversions, but nothing of the encoders stays open.
    EXPECT_EQ(openFds(), before);
}

// The encoder below the supervisor whose pid the conversion knows.
pid_t EncoderBelow(pid_t supervisor) {
    // The supervisor's first child as listed in /proc/<pid>/task/<pid>/children, or 0 when none is
    // listed.
    const std::string pid = std::to_string(supervisor);
    return static_cast<pid_t>(
        std::atoi(test::ReadFile("/proc/" + pid + "/task/" + pid + "/children").c_str()));
}

// Gone, or a zombie that is not ours to reap; in short slices, as its end wakes no poll.
bool ProcessGone(pid_t pid) {
    // Up to 3000 slices of 10 ms, about 30 s. The state follows the command name in parentheses,
    // so ") Z " marks a zombie, and an empty read means the process is gone.
    for (int slice = 0; slice < 3000; ++slice) {
        const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z ") != std::string::npos)
            return true;
        ::usleep(10'000);
    }
    return false;
}

TEST_F(Session, ASignalToTheSupervisorMidwayLeavesNoFileAtAll) {
    UseRealEncoder();
    ASSERT_TRUE(test_media::MakeSource(window_.source, kLongSource));
    // Each signal that may come at logout, one conversion each.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        const std::size_t view = window_.views.size();
        session_.SpeedButton2Click();
        auto conversion = window_.views[view]->conversion;
        ASSERT_TRUE(loop_.RunUntil(
            [&] {
                const std::string part = test::PartFile(out_);
                return !part.empty() && fs::file_size(part) > 0;
            },
            60s));
        const pid_t encoder = EncoderBelow(conversion->EncoderPid());
        ASSERT_GT(encoder, 0);
        // As at logout: the signal comes from outside, not through the road.
        ASSERT_EQ(::kill(conversion->EncoderPid(), sig), 0);
        ASSERT_TRUE(RunUntilEnded(view));
        EXPECT_FALSE(window_.views[view]->succeeded);
        EXPECT_TRUE(Contains(EndOf(view), "a échoué.")) << EndOf(view);
        EXPECT_TRUE(Contains(EndOf(view), "Aucun fichier n’a été laissé.")) << EndOf(view);
        EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
        EXPECT_EQ(test::PartFile(out_), "");
        // The encoder did not outlive its supervisor.
        EXPECT_TRUE(ProcessGone(encoder));
    }
}

TEST_F(Session, ASupervisorKilledOutrightIsToldAsSuchAndTakesTheEncoderWithIt) {
    UseRealEncoder();
    ASSERT_TRUE(test_media::MakeSource(window_.source, kLongSource));
    session_.SpeedButton2Click();
    auto conversion = window_.views[0]->conversion;
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
            const std::string part = test::PartFile(out_);
            return !part.empty() && fs::file_size(part) > 0;
        },
        60s));
    // The hidden file's path, taken before the kill, is what the end text must name.
    const std::string part = test::PartFile(out_);
    const pid_t encoder = EncoderBelow(conversion->EncoderPid());
    ASSERT_GT(encoder, 0);
    ASSERT_EQ(::kill(conversion->EncoderPid(), SIGKILL), 0);
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_FALSE(window_.views[0]->succeeded) << EndOf(0);
    // This end does not claim that no file was left; it names the erased one.
    EXPECT_FALSE(Contains(EndOf(0), "Aucun fichier n’a été laissé.")) << EndOf(0);
    EXPECT_TRUE(Contains(EndOf(0), "a échoué.\nLe programme qui surveillait ffmpeg a été tué par "
                                   "le signal SIGKILL\u202F; ffmpeg a été arrêté avec lui.\n"
                                   "Le fichier commencé («\u00A0" +
                                       part + "\u00A0») a été effacé."))
        << EndOf(0);
    EXPECT_TRUE(ProcessGone(encoder)) << "ffmpeg runs on";
    EXPECT_EQ(test::PartFile(out_), "");
    EXPECT_FALSE(fs::exists(out_ + "clip.mpg"));
}

TEST_F(Session, AStopAppliesToTheStateAtItsMomentAndLeavesNothingShort) {
    UseRealEncoder();
    // A session of its own with a limit of one, sharing the fixture's window and loop.
    ConversionSession session(window_, loop_, 1);
    ASSERT_TRUE(test_media::MakeSource(window_.source, kLongSource));
    const std::string shortSource = dir_ / "short.flv";
    ASSERT_TRUE(test_media::MakeTestFlv(shortSource, 1));
    window_.baseName = "first";
    session.SpeedButton2Click();
    window_.baseName = "second";
    session.SpeedButton2Click();
    auto first = window_.views[0]->conversion, second = window_.views[1]->conversion;
    // With one slot, the second click waits.
    ASSERT_TRUE(second->Waiting());
    // Asked while the second waits; the first ends meanwhile, the second starts.
    first->Stop();
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_TRUE(window_.views[0]->stopped);
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
            const std::string part = test::PartFile(out_);
            return second->Running() && !part.empty() && fs::file_size(part) > 0;
        },
        60s));
    // "Oui" now stops it running, and removes what it wrote.
    second->Stop();
    ASSERT_TRUE(RunUntilEnded(1));
    EXPECT_TRUE(window_.views[1]->stopped);
    for (const char* name : {"first.mpg", "second.mpg"})
        EXPECT_FALSE(fs::exists(out_ + name)) << name;
    EXPECT_EQ(test::PartFile(out_), "");

    // One that ended meanwhile keeps its whole file.
    window_.source = shortSource;
    window_.baseName = "third";
    session.SpeedButton2Click();
    ASSERT_TRUE(RunUntilEnded(2));
    ASSERT_TRUE(window_.views[2]->succeeded) << EndOf(2);
    // A Stop after a successful end changes nothing: the view is not marked stopped and the file
    // stays.
    window_.views[2]->conversion->Stop();
    EXPECT_FALSE(window_.views[2]->stopped);
    EXPECT_NEAR(VideoSeconds(out_ + "third.mpg"), 1.0, 0.2);
}

TEST_F(Session, ANameAtTheFileSystemsLimitIsConverted) {
    UseRealEncoder();
    // NAME_MAX counts bytes, not characters.
    const long limit = ::pathconf(out_.c_str(), _PC_NAME_MAX);
    ASSERT_GE(limit, 250);
    // 250 bytes with its extension, accents and blanks among them.
    std::string stem = "vidéo de l’été ";
    // "vidéo de l’été " is 21 bytes in UTF-8 (é takes 2 and ’ takes 3), so 225 x follow. That
    // makes 246 bytes, and 250 with ".flv" or ".mpg".
    stem += std::string(246 - stem.size(), 'x');
    window_.source = dir_ / (stem + ".flv");
    window_.baseName = stem;
    ASSERT_EQ(fs::path(window_.source).filename().string().size(), 250u);
    ASSERT_TRUE(test_media::MakeTestFlv(window_.source, 1));
    session_.SpeedButton2Click();
    ASSERT_TRUE(RunUntilEnded(0));
    EXPECT_TRUE(window_.views[0]->succeeded) << EndOf(0);
    EXPECT_NEAR(VideoSeconds(out_ + stem + ".mpg"), 1.0, 0.2);
    // No hidden file is left.
    EXPECT_EQ(test::PartFile(out_), "");
}

} // namespace
} // namespace vorlane::convert
