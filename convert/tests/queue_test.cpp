// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of conversions: at most the limit's number of encoders at once,
// the others waiting in their windows, oldest first.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/conversion_session.h"
#include "convert/tests/poll_loop.h"
#include "convert/tests/recording_window.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include "tests/support/stand_in.h"

namespace vorlane::convert {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;
using test_media::PollLoop;
using test_media::RecordingWindow;

// Drives one session, limited to two encoders, whose scripted ffmpeg waits for a release file of
// its own.
class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        prog_ = dir_.Folder("prog");
        out_ = dir_.Folder("out");
        records_ = dir_.Folder("records");
        // The encoder is looked up beside this program file, where SetUp writes the scripted
        // ffmpeg.
        window_.programFile = prog_ + "vorlane";
        window_.destination = out_;
        // This source is never written, and the scripted encoder never reads it.
        window_.source = dir_ / "clip.flv";
        // Each encoder runs until the test lets its output go, then writes it
        // under the hidden name it was given.
        test::WriteRecordingStandIn(prog_ + "ffmpeg", records_, "ffmpeg",
                                    "eval last=\\${$#}\n"
                                    "n=${last##*/.}; n=${n%%.*}\n"
                                    "while [ ! -e \"${last%/*}/$n.mpg.go\" ]; do sleep 0.02; done\n"
                                    "echo video >\"$last\"\n");
    }
    // One more click, for the output out/<name>.mpg.
    void Click(const std::string& name) {
        window_.baseName = name;
        session_.SpeedButton2Click();
    }
    // The script takes the name from its last argument, the hidden output. It drops everything up
    // to the last "/." and from the next dot, then waits for <name>.mpg.go beside that file. For a
    // base name with dots, such as "2009.01.05 anniversaire", the name is "2009".
    void Release(const std::string& name) { test::WriteFile(out_ + name + ".mpg.go", ""); }
    // The outputs of the encoders started so far, in no particular order.
    std::vector<std::string> Started() {
        std::vector<std::string> outputs;
        for (const auto& record : test::ReadRecords(records_, "ffmpeg"))
            outputs.push_back(test::FinalName(record.arguments.back()));
        // Sorted, so the order in which encoders started does not matter.
        std::sort(outputs.begin(), outputs.end());
        return outputs;
    }
    // Runs the loop until done holds, checking the limit at every turn. In
    // short slices: the records appear on disk, which wakes no poll.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        const auto check = [&] {
            // most_ keeps the highest count of running encoders seen at any check, and the loop
            // checks before each of its waits.
            most_ = std::max(most_, session_.Running());
            return done();
        };
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Slices of 20 ms: a record file appearing wakes no poll, so done is checked again at
        // least that often.
        while (std::chrono::steady_clock::now() < deadline)
            if (loop_.RunUntil(check, 20ms))
                return true;
        // One last check after the deadline, so a condition met in the final slice still counts.
        return check();
    }
    // A view has ended once ShowEnd or ShowStopped reached it.
    bool Ended(std::size_t view) { return !window_.views.at(view)->ends.empty(); }

    ScratchDir dir_;
    std::string prog_, out_, records_;
    PollLoop loop_;
    RecordingWindow window_;
    // Limit 2. Declared after loop_ and window_, which it uses, so it is built after them and
    // destroyed before them.
    ConversionSession session_{window_, loop_, 2};
    std::size_t most_ = 0;
};

TEST_F(Queue, BeyondTheLimitAConversionWaitsInItsWindowThenStartsWhenOneEnds) {
    for (const char* name : {"a", "b", "c", "d"})
        Click(name);
    // Every window opens at once; the two beyond the limit say that they wait.
    ASSERT_EQ(window_.views.size(), 4u);
    EXPECT_EQ(session_.Running(), 2u);
    EXPECT_EQ(session_.Waiting(), 2u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // c and d were each told once that they wait; a and b never were.
        EXPECT_EQ(window_.views[i]->waits, i < 2 ? 0 : 1);
        // Only a started conversion has shown progress.
        EXPECT_EQ(window_.views[i]->progress.empty(), i >= 2);
    }
    ASSERT_TRUE(RunUntil([&] { return Started().size() == 2; }));
    EXPECT_EQ(Started(), (std::vector<std::string>{out_ + "a.mpg", out_ + "b.mpg"}));

    // The second ends first: the oldest waiting one takes its place.
    Release("b");
    // Releasing b frees a slot: c, the oldest waiting, starts, while a runs on.
    ASSERT_TRUE(RunUntil([&] { return Started().size() == 3; }));
    EXPECT_TRUE(Ended(1));
    EXPECT_FALSE(Ended(0));
    EXPECT_EQ(Started().back(), out_ + "c.mpg");
    EXPECT_FALSE(window_.views[2]->progress.empty()) << "its window was not told it started";
    // d is still waiting and was not told so a second time.
    EXPECT_EQ(window_.views[3]->waits, 1);
    EXPECT_TRUE(window_.views[3]->progress.empty());

    for (const char* name : {"a", "c", "d"})
        Release(name);
    ASSERT_TRUE(RunUntil([&] { return Ended(0) && Ended(2) && Ended(3); }));
    for (const auto& view : window_.views)
        EXPECT_TRUE(view->succeeded) << view->ends.at(0);
    EXPECT_EQ(Started().size(), 4u);
    // Four encoders ran in all, never more than two at once.
    EXPECT_EQ(most_, 2u);
    EXPECT_EQ(session_.Running() + session_.Waiting(), 0u);
    // Every encoder's descriptors are unwatched again.
    EXPECT_EQ(loop_.Watched(), 0u);
}

TEST_F(Queue, AWaitingConversionStoppedOrLeftAtTheCloseNeverStarts) {
    const struct {
        const char* how;
        bool byClose; // the main window closes, rather than the waiting one's window
    } cases[] = {{"its window closed, Oui", false},
                 // Last: nothing starts in this session after its close.
                 {"the main window closed", true}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].how);
        // The index keeps names, and so outputs, apart between the two cases.
        const std::string running = "run" + std::to_string(i), held = "held" + std::to_string(i);
        Click(running);
        Click(running + "x");
        // With run and runx taking both slots, held waits.
        Click(held);
        ASSERT_EQ(session_.Waiting(), 1u);
        const std::size_t heldView = window_.views.size() - 1;
        // A copy of the pointer, so the conversion outlives Close, which resets the view's
        // pointer.
        auto conversion = window_.views[heldView]->conversion;
        if (cases[i].byClose) {
            session_.Close();
        } else {
            // Stop on a waiting conversion; then its window closes, detaching it.
            conversion->Stop();
            window_.Close(heldView);
        }
        EXPECT_FALSE(conversion->Waiting());
        EXPECT_FALSE(conversion->Running());
        EXPECT_EQ(session_.Waiting(), 0u);
        if (!cases[i].byClose) {
            EXPECT_EQ(window_.views[heldView]->ends,
                      std::vector<std::string>{"La conversion a été arrêtée avant de commencer."});
        }

        Release(running);
        Release(running + "x");
        // Both slots free up, and held must still not take one.
        ASSERT_TRUE(RunUntil([&] { return session_.Running() == 0; }));
        // Time for a start that should not come.
        RunUntil([] { return false; }, 300ms);
        const auto started = Started();
        EXPECT_EQ(std::count(started.begin(), started.end(), out_ + held + ".mpg"), 0);
        EXPECT_EQ(std::count(started.begin(), started.end(), out_ + running + ".mpg"), 1);
    }
}

TEST_F(Queue, FilesOpenedTogetherEachGetANameOfTheirOwnAndNoneIsLost) {
    const std::string a = dir_.Folder("a"), b = dir_.Folder("b"), c = dir_.Folder("c");
    test::WriteFile(out_ + "kept.mpg", "old");
    // kept.mpg exists, so kept.flv asks a question. "Non" skips it and opens no window, leaving
    // seven views for eight files.
    window_.answer = false; // "Non" to the question about kept.mpg
    for (const std::string& source :
         {a + "2009.01.05 anniversaire.flv", a + "2009.02.14 mariage.flv", a + "clip.flv",
          b + "clip.flv", a + "kept.flv", c + "clip.FLV", b + "sans fin", c + "2009.03.01 fête"})
        session_.ConvertOneOf(source);
    // Output names, in click order. The second and third clip, from other folders, take "(2)" and
    // "(3)" with a note, and c/clip.FLV loses its upper-case extension too. Unlike a typed
    // source's name, the dots before ".flv" stay.
    const struct {
        std::string output, note;
    } expected[] = {
        {"2009.01.05 anniversaire.mpg", ""},
        {"2009.02.14 mariage.mpg", ""},
        {"clip.mpg", ""},
        {"clip (2).mpg", "Enregistré sous «\u00A0clip (2).mpg\u00A0»\u00A0: «\u00A0clip.mpg\u00A0» "
                         "est le nom d’une autre conversion."},
        {"clip (3).mpg", "Enregistré sous «\u00A0clip (3).mpg\u00A0»\u00A0: «\u00A0clip.mpg\u00A0» "
                         "est le nom d’une autre conversion."},
        {"sans fin.mpg", ""},
        // An FLV without its ending: its dots end no extension.
        {"2009.03.01 fête.mpg", ""},
    };
    // The one whose file exists was asked about and skipped, alone.
    EXPECT_EQ(window_.questions.size(), 1u);
    ASSERT_EQ(window_.views.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].output);
        EXPECT_EQ(window_.views[i]->conversion->Output(), out_ + expected[i].output);
        EXPECT_EQ(window_.views[i]->notes, expected[i].note.empty()
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{expected[i].note});
    }
    // The skipped file's old content is untouched.
    EXPECT_EQ(test::ReadFile(out_ + "kept.mpg"), "old");
    // The same film again while it is converted: refused, not encoded twice under " (4)".
    try {
        // Its output would be clip.mpg, which a running conversion writes, so the call throws and
        // opens no window.
        session_.ConvertOneOf(a + "clip.flv");
        ADD_FAILURE() << "the same film taken twice";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("est déjà écrit par la conversion en cours"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(window_.views.size(), std::size(expected));
    // "2009" releases the three dated conversions at once, since the script cuts names at their
    // first dot.
    for (const char* name : {"2009", "clip", "clip (2)", "clip (3)", "sans fin"})
        Release(name);
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(window_.views.begin(), window_.views.end(),
                           [](const auto& view) { return !view->ends.empty(); });
    }));
    for (const auto& e : expected)
        EXPECT_TRUE(std::filesystem::exists(out_ + e.output)) << e.output;
    // Seven conversions, never more than two encoders at once.
    EXPECT_EQ(most_, 2u);

    // Without a destination, each goes beside its source.
    window_.destination.clear();
    session_.ConvertOneOf(a + "clip.flv");
    session_.ConvertOneOf(b + "clip.flv");
    ASSERT_EQ(window_.views.size(), 9u);
    EXPECT_EQ(window_.views[7]->conversion->Output(), a + "clip.mpg");
    EXPECT_EQ(window_.views[8]->conversion->Output(), b + "clip.mpg");
    EXPECT_TRUE(window_.views[8]->notes.empty());
    // The script waits for its release file beside its hidden output, here in each source's
    // folder.
    for (const std::string& folder : {a, b})
        test::WriteFile(folder + "clip.mpg.go", "");
    ASSERT_TRUE(RunUntil([&] { return Ended(7) && Ended(8); }));
    EXPECT_TRUE(std::filesystem::exists(b + "clip.mpg"));
}

TEST(EncoderLimit, HalfTheCoresAtLeastOneUnlessSetByTheEnvironment) {
    const std::size_t cores = std::thread::hardware_concurrency();
    // For example, 8 cores give 4, and 1 core gives 1 rather than 0.
    const std::size_t fallback = std::max<std::size_t>(1, cores / 2);
    const char* before = std::getenv("VORLANE_MAX_ENCODERS");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    // Only a plain positive number sets the limit. Zero, a negative number, trailing letters, an
    // empty value or a leading blank fall back.
    const struct {
        const char* value; // nullptr: unset
        std::size_t limit;
    } cases[] = {{nullptr, fallback}, {"1", 1},        {"3", 3},
                 {"12", 12},          {"0", fallback}, {"-2", fallback},
                 {"2x", fallback},    {"", fallback},  {" 2", fallback}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            ::setenv("VORLANE_MAX_ENCODERS", c.value, 1);
        else
            ::unsetenv("VORLANE_MAX_ENCODERS");
        EXPECT_EQ(EncoderLimit(), c.limit);
    }
    // The variable is restored as it was, so later tests see the same environment.
    if (saved)
        ::setenv("VORLANE_MAX_ENCODERS", saved->c_str(), 1);
    else
        ::unsetenv("VORLANE_MAX_ENCODERS");
}

} // namespace
} // namespace vorlane::convert
