// SPDX-License-Identifier: GPL-3.0-or-later
// The output's folder before a start: its room, and the hidden name written first.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>

#include "convert/destination.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace vorlane::convert {
namespace {

namespace fs = std::filesystem;

// A 640×480 source at 25 fps for 10 s has 250 frames of 640 × 480 × 3 / 2 = 460 800 bytes each, so
// the AVI preset expects 115 200 000 bytes. Both MPEG presets give no estimate.
TEST(Destination, RawVideoIsTheOnlyOutputWhoseSizeIsKnownBeforehand) {
    SourceInfo info;
    info.answered = true;
    info.width = 640;
    info.height = 480;
    info.videoRate = {25, 1};
    info.durationSeconds = 10.0;
    const EncoderPreset& avi = kEncoderPresets[2];
    EXPECT_EQ(EstimatedSize(avi, info), std::uintmax_t{640 * 480 * 3 / 2 * 250});
    EXPECT_EQ(EstimatedSize(kEncoderPresets[0], info), std::nullopt);
    EXPECT_EQ(EstimatedSize(kEncoderPresets[1], info), std::nullopt);
    // Anything not told by the probe leaves the size unknown.
    void (*const untold[])(SourceInfo&) = {
        [](SourceInfo& i) { i.answered = false; },
        [](SourceInfo& i) { i.width = 0; },
        [](SourceInfo& i) { i.videoRate = {}; },
        [](SourceInfo& i) { i.durationSeconds.reset(); },
    };
    // Each lambda removes one fact from a copy of the full info, so losing any single fact must
    // turn the estimate to nullopt; k names the lambda that failed.
    for (std::size_t k = 0; k < std::size(untold); ++k) {
        SourceInfo partial = info;
        untold[k](partial);
        EXPECT_EQ(EstimatedSize(avi, partial), std::nullopt) << k;
    }
}

TEST(Destination, RoomIsWhatTheDiskHasLeft) {
    test::ScratchDir dir;
    const std::string output = dir / "clip.avi";
    // One byte fits, which gives the empty text meaning no problem.
    EXPECT_EQ(RoomProblem(output, 1), "");
    // Half the largest uintmax_t is more than the disk has, so the message must appear. Only its
    // start and end are checked, not the size in Mo between them.
    const std::string problem = RoomProblem(output, std::numeric_limits<std::uintmax_t>::max() / 2);
    EXPECT_TRUE(problem.starts_with("Le fichier «\u00A0" + output +
                                    "\u00A0» ne peut pas être écrit. Le disque de destination "
                                    "n’a pas la place\u00A0: il faut environ "))
        << problem;
    EXPECT_TRUE(problem.ends_with(" Mo. Libérez de la place, ou choisissez un autre dossier."))
        << problem;
}

TEST(Destination, WrittenNameIsHiddenBesideTheOutputAndKeepsItsExtension) {
    test::ScratchDir dir;
    // Two calls for the same output must give two different files, each created empty beside the
    // output.
    const WrittenName first = MakeWrittenName(dir / "clip.mpg", ".mpg");
    const WrittenName second = MakeWrittenName(dir / "clip.mpg", ".mpg");
    for (const WrittenName& written : {first, second}) {
        ASSERT_EQ(written.error, 0);
        const fs::path path = written.path;
        EXPECT_EQ(path.parent_path(), fs::path(dir / "clip.mpg").parent_path());
        const std::string name = path.filename();
        // The name is as long as the template, which leaves six characters between the stem and
        // ".part".
        EXPECT_EQ(name.size(), std::string(".clip.XXXXXX.part.mpg").size()) << name;
        EXPECT_TRUE(name.starts_with(".clip.") && name.ends_with(".part.mpg")) << name;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
    }
    EXPECT_NE(first.path, second.path);
    // A folder that does not exist gives an empty path and ENOENT.
    const WrittenName nowhere = MakeWrittenName(dir / "nowhere/clip.mpg", ".mpg");
    EXPECT_EQ(nowhere.path, "");
    EXPECT_EQ(nowhere.error, ENOENT);
}

TEST(Destination, AnyNameTheFolderTakesHasAHiddenNameWithinItsLimit) {
    test::ScratchDir dir;
    const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    const std::size_t most = static_cast<std::size_t>(limit);
    // "é" is two bytes: a cut must not leave half of one.
    const std::string accented = std::string(most - 4 - 7, 'a') + "ééé";
    for (const std::string& stem :
         {std::string(most - 4 - 15, 'n'), std::string(most - 4, 'n'), accented}) {
        SCOPED_TRACE(stem.size());
        const std::string output = dir / (stem + ".mpg");
        ASSERT_LE(fs::path(output).filename().string().size(), most);
        const WrittenName written = MakeWrittenName(output, ".mpg");
        ASSERT_EQ(written.error, 0) << std::strerror(written.error);
        const std::string name = fs::path(written.path).filename();
        EXPECT_LE(name.size(), most);
        EXPECT_TRUE(name.starts_with(".n") || name.starts_with(".a")) << name;
        EXPECT_TRUE(name.ends_with(".part.mpg")) << name;
        // Whole UTF-8: every lead byte keeps its continuation.
        const std::string kept = name.substr(1, name.find(".", 1) - 1);
        // The kept stem must be empty, end in an ASCII byte, or end in a whole é.
        EXPECT_TRUE(kept.empty() || (static_cast<unsigned char>(kept.back()) & 0x80) == 0 ||
                    kept.ends_with("é"))
            << name;
        // Each hidden file is removed before the next stem is tried.
        fs::remove(written.path);
    }
}

} // namespace
} // namespace vorlane::convert
