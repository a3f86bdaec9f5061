// SPDX-License-Identifier: GPL-3.0-or-later
// The cause of a failure read from ffmpeg's error lines. The lines are those
// that ffmpeg 5.1 wrote with "-loglevel error" on each failing case.

#include <gtest/gtest.h>

#include <string>

#include "convert/failure_cause.h"

namespace vorlane::convert {
namespace {

// The source path first, then the hidden output path. A line is tied to a file only through these
// two paths.
const CausePaths kPaths{"/v/clip.flv", "/out/.clip.k3j2h1.part.mpg"};

// One ffmpeg message gives different sentences depending on the path before it. "No such file or
// directory" after the source means a missing source, but after the output it means a missing
// folder; "Permission denied" splits the same way.
TEST(FailureCause, RealLinesGiveTheirSentence) {
    const struct {
        const char* what;
        std::string lines;
        std::string starts;
    } cases[] = {
        {"source not a video", "/v/clip.flv: Invalid data found when processing input",
         "Le fichier à convertir contient des données invalides"},
        {"source missing", "/v/clip.flv: No such file or directory",
         "Le fichier à convertir n’existe pas."},
        {"folder missing", "/out/.clip.k3j2h1.part.mpg: No such file or directory",
         "Le dossier de destination n’existe pas."},
        {"no right to write", "/out/.clip.k3j2h1.part.mpg: Permission denied",
         "Vous n’avez pas le droit d’écrire dans le dossier de destination."},
        {"no right to read", "/v/clip.flv: Permission denied",
         "Vous n’avez pas le droit de lire le fichier à convertir."},
        {"read-only file system", "/out/.clip.k3j2h1.part.mpg: Read-only file system",
         "Le dossier de destination est en lecture seule."},
        {"disk full",
         "av_interleaved_write_frame(): No space left on device\n"
         "    Last message repeated 2 times\n"
         "Error writing trailer of /out/.clip.k3j2h1.part.mpg: No space left on device\n"
         "Error closing file /out/.clip.k3j2h1.part.mpg: No space left on device",
         "Le disque de destination est plein."},
        {"rate MPEG 1 refuses",
         "[mpeg1video @ 0x55d2dfaea040] MPEG-1/2 does not support 12/1 fps\n"
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
         "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
         "Le codec choisi n’accepte pas la cadence d’images de la source."},
        {"size MPEG 1 refuses",
         "[mpeg1video @ 0x55e9d52b4d80] MPEG-1 video does not support resolutions above "
         "4095x4095\n"
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
         "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
         "Le codec choisi n’accepte pas la taille d’image de la source."},
        {"other parameters refused",
         "Error initializing output stream 0:0 -- Error while opening encoder for output stream "
         "#0:0 - maybe incorrect parameters such as bit_rate, rate, width or height",
         "Le codec choisi refuse le débit, la cadence ou la taille d’image"},
    };
    // For the refused parameters, a specific encoder line ahead of the generic one gives the
    // specific sentence. The generic line alone gives the broad one, and in the disk-full case the
    // later lines that name the output still give the full-disk sentence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cause = FailureCause(c.lines, kPaths);
        // Only the start of the sentence is fixed by each case.
        EXPECT_TRUE(cause.starts_with(c.starts)) << cause;
        // Every sentence says what to do.
        EXPECT_TRUE(cause.find("Choisissez") != std::string::npos ||
                    cause.find("Libérez") != std::string::npos ||
                    cause.find("Vérifiez") != std::string::npos ||
                    cause.find("Demandez") != std::string::npos)
            << cause;
    }
}

// An empty result means no cause was found. That is the case for a line about a file that is
// neither path, for a path that only starts like the source, for "Conversion failed!", and for no
// lines at all.
TEST(FailureCause, AFileIsKnownByItsWholePathOnly) {
    // Another file's trouble, or a path that only begins like ours, tells nothing of ours.
    EXPECT_EQ(FailureCause("/v/clip.flv.bak: No such file or directory", kPaths), "");
    EXPECT_EQ(FailureCause("/v/other.flv: Permission denied", kPaths), "");
    EXPECT_EQ(FailureCause("Conversion failed!", kPaths), "");
    EXPECT_EQ(FailureCause("", kPaths), "");
    // Relative paths are matched as ffmpeg was given them.
    EXPECT_TRUE(FailureCause("./-clip.flv: No such file or directory", {"./-clip.flv", "x"})
                    .starts_with("Le fichier à convertir n’existe pas."));
}

} // namespace
} // namespace vorlane::convert
