// SPDX-License-Identifier: GPL-3.0-or-later
// One conversion through the program's launch, to its end: the session with
// a headless stand-in for the windows and a poll loop for the window's loop.
//
//   convert_bench SOURCE OUTPUT_STEM          converts, as "Convertir" does (MPEG 2)
//   convert_bench SOURCE OUTPUT_STEM --args   prints the encoder's arguments for the
//                                             same conversion, one a line, without the report
//
// The ffmpeg and ffprobe on PATH do the work. OUTPUT_STEM is the output's
// path without its extension, as a destination folder and a name chosen earlier.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion_session.h"
#include "convert/flv_facts.h"
#include "convert/tests/media_fixture.h"
#include "convert/tests/poll_loop.h"
#include "convert/tests/recording_window.h"

using namespace vorlane;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: convert_bench SOURCE OUTPUT_STEM [--args]\n");
        return 2;
    }
    test_media::RecordingWindow window;
    window.source = argv[1];
    // The stem as a folder and a name chosen earlier, so that the output is
    // the stem's whatever the source is called.
    const std::string stem = argv[2];
    window.destination = stem.substr(0, stem.rfind('/') + 1);
    window.baseName = stem.substr(stem.rfind('/') + 1);
    window.codec = 1;
    window.answer = true; // an output left by an earlier round is replaced

    if (argc > 3 && std::string(argv[3]) == "--args") {
        const convert::ConversionRequest request{
            window.source, window.destination, window.baseName, {false, true, false}};
        const std::string encoder = convert::FindEncoder("");
        // What the session learns of the source, from the file or else from ffprobe.
        const std::optional<convert::SourceInfo> facts = convert::ReadSourceFacts(window.source);
        const convert::SourceInfo info =
            facts ? *facts : test_media::ProbeSource(convert::FindProber(encoder), window.source);
        const std::vector<std::string> args = convert::LaunchArguments(request, info, true);
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "-progress") {
                ++i;
                continue;
            }
            std::printf("%s\n", args[i].c_str());
        }
        return 0;
    }

    test_media::PollLoop loop;
    convert::ConversionSession session(window, loop);
    try {
        session.SpeedButton2Click();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "convert_bench: %s\n", e.what());
        return 1;
    }
    if (window.views.empty())
        return 1;
    const auto& view = *window.views.front();
    loop.RunUntil([&] { return !view.ends.empty(); }, std::chrono::hours(1));
    if (!view.succeeded) {
        std::fprintf(stderr, "convert_bench: %s\n",
                     view.ends.empty() ? "no end" : view.ends.front().c_str());
        return 1;
    }
    return 0;
}
