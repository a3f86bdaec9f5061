// SPDX-License-Identifier: GPL-3.0-or-later
// Outputs compared with sources as files, and the source's lock that the
// encoder inherits.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>

#include "convert/base_name.h"
#include "convert/child_process.h"
#include "convert/encoder_error.h"
#include "convert/output_guard.h"
#include "tests/support/scratch.h"

namespace vorlane::convert {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a download does to take its file: false when someone holds a lock on it.
bool DownloadCanTake(const std::string& path) {
    // flock locks belong to the open file description, so this fresh descriptor conflicts even
    // with a lock this same process holds. LOCK_NB makes a held lock fail at once rather than
    // wait.
    const posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    return fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}

// Each refused case reaches the source's own file: through "." or ".." segments, a doubled slash,
// a symlinked folder, a file symlink or a hard link. The hard link shares no spelling with the
// source, so the refusal cannot rest on the path strings alone.
TEST(OutputGuard, TheSourceSpelledAnotherWayIsRefused) {
    test::ScratchDir dir;
    const std::string self = dir.Folder("self");
    test::WriteFile(self + "clip.mpg", "the source");
    fs::create_symlink(self + "clip.mpg", self + "link.mpg");
    fs::create_hard_link(self + "clip.mpg", self + "hard.mpg");
    fs::create_directory_symlink(dir / "self", dir / "alias");
    const std::string source = self + "clip.mpg";
    const struct {
        std::string output;
        bool refused;
    } cases[] = {
        {self + "./clip.mpg", true},
        {dir / "self//clip.mpg", true},
        {dir / "self/../self/clip.mpg", true},
        {dir / "alias/clip.mpg", true},
        {self + "link.mpg", true},
        {self + "hard.mpg", true},
        {self + "other.mpg", false},
        {dir / "clip.mpg", false},
        {dir / "missing/clip.mpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string refusal = OutputConflict(source, c.output, {});
        EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
        if (c.refused) {
            // The message quotes the output as it was spelled, not as it resolves.
            EXPECT_EQ(refusal, "Le fichier produit «\u00A0" + c.output +
                                   "\u00A0» serait le fichier à convertir lui-même\u00A0: la "
                                   "conversion le détruirait.\nChoisissez un autre dossier de "
                                   "destination.");
        }
    }
}

TEST(OutputGuard, RunningConversionsFilesAreRefusedEvenBeforeTheyExist) {
    test::ScratchDir dir;
    const std::string in = dir.Folder("in"), out = dir.Folder("out");
    test::WriteFile(in + "a.flv", "a");
    test::WriteFile(in + "b.flv", "b");
    // a.flv is being converted into out/a.mpg, not written yet.
    const std::vector<RunningPaths> running{{in + "a.flv", out + "a.mpg"}};
    // out/a.mpg does not exist yet, so this match, despite the "./", comes from the paths recorded
    // for the running conversion.
    EXPECT_EQ(OutputConflict(in + "b.flv", out + "./a.mpg", running),
              "Le fichier «\u00A0" + out +
                  "./a.mpg\u00A0» est déjà écrit par la conversion en "
                  "cours de «\u00A0" +
                  in +
                  "a.flv\u00A0».\nAttendez sa fin, ou choisissez un autre "
                  "dossier de destination.");
    fs::copy_file(in + "b.flv", in + "b.mpg");
    // Here the output is the running conversion's source, spelled with a doubled slash, and the
    // message differs from the one for a running output.
    EXPECT_EQ(OutputConflict(in + "b.mpg", dir / "in//a.flv", running),
              "Le fichier produit «\u00A0" + dir / "in//a.flv" +
                  "\u00A0» est le fichier que lit la conversion en cours de «\u00A0" + in +
                  "a.flv\u00A0»\u00A0: la conversion le détruirait.\nChoisissez un autre "
                  "dossier de destination.");
    EXPECT_EQ(OutputConflict(in + "b.flv", out + "b.mpg", running), "");
}

TEST(SourceLock, HeldAsLongAsTheEncoderEvenAfterWeLetGo) {
    test::ScratchDir dir;
    const std::string source = dir / "clip.flv";
    test::WriteFile(source, "flv");
    posix::UniqueFd lock = LockSource(source);
    ASSERT_TRUE(lock.Valid());
    EXPECT_FALSE(DownloadCanTake(source));
    // Readers share it: a second conversion of the same file may start.
    EXPECT_TRUE(LockSource(source).Valid());

    // The child's copy of the descriptor shares the open file description, so it keeps the flock
    // alive after ours closes.
    ChildProcess encoder("/bin/sleep", {"30"}, ChildStreams{.inherited = {lock.Get()}});
    // Another child started meanwhile does not get it.
    ChildProcess other("/bin/sleep", {"30"}, ChildStreams{});
    lock.Reset(); // as when the program has ended
    EXPECT_FALSE(DownloadCanTake(source)) << "the encoder's copy holds the lock";
    encoder.Signal(SIGKILL);
    // Up to 200 tries 10 ms apart, about two seconds, for the killed child to be reaped.
    for (int i = 0; i < 200 && !encoder.Reap(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(encoder.Reaped());
    // The lock is free once the encoder is gone, so the child started while the lock was held
    // never got a copy.
    EXPECT_TRUE(DownloadCanTake(source)) << "the other child kept it";
    other.Signal(SIGKILL);
    for (int i = 0; i < 200 && !other.Reap(); ++i)
        std::this_thread::sleep_for(10ms);
}

TEST(SourceLock, AFileBeingWrittenIsNotConverted) {
    test::ScratchDir dir;
    const std::string source = dir / "clip.flv";
    // An exclusive lock on a new empty file, as a download writing it would hold.
    const posix::UniqueFd writer(::open(source.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    ASSERT_EQ(::flock(writer.Get(), LOCK_EX | LOCK_NB), 0);
    try {
        LockSource(source);
        FAIL() << "converted a file being written";
    } catch (const EEncoderError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Le fichier à convertir «\u00A0" + source +
                      "\u00A0» est en train d’être écrit par un autre programme (un "
                      "téléchargement\u202F?).\nAttendez qu’il soit complet, puis recommencez.");
    }
    // A missing source is the encoder's to tell.
    EXPECT_FALSE(LockSource(dir / "none.flv").Valid());
}

// Without a chosen name, the source's file name is cut at its first dot. "/v/my.holiday.flv" gives
// "my", the dot of the folder "/dir.old" is ignored, and ".flv" alone gives "". A chosen name
// wins.
TEST(OutputBaseName, ATypedSourceGivesItsNameAndAChosenOneStays) {
    const struct {
        std::string chosen, source, want;
    } cases[] = {
        {"", "/v/my.holiday.flv", "my"},
        {"", "/dir.old/clip", "clip"},
        {"", "clip.flv", "clip"},
        {"", "", ""},
        {"", "/v/.flv", ""}, // as the dialog would have given
        {"clip", "/v/other.flv", "clip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputBaseName(c.chosen, c.source), c.want) << c.source;
}

} // namespace
} // namespace vorlane::convert
