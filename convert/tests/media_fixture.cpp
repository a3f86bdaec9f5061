// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/tests/media_fixture.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test's environment, passed to every spawned child so that PATH and the rest carry over.
extern char** environ;

namespace vorlane::test_media {

namespace {

std::string Trimmed(std::string s) {
    // Only trailing newlines, carriage returns and spaces are removed; leading whitespace stays.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

std::string FirstCodec(const std::string& path, const char* selector) {
    std::string out;
    // With nokey output ffprobe prints only the codec name, one line per selected stream; a
    // nonzero status gives an empty name.
    const int status =
        RunAndWait({"ffprobe", "-v", "error", "-select_streams", selector, "-show_entries",
                    "stream=codec_name", "-of", "default=noprint_wrappers=1:nokey=1", path},
                   &out);
    if (status != 0) {
        return {};
    }
    // Only the first line: one stream was selected.
    return Trimmed(out.substr(0, out.find('\n')));
}

bool AnyProcessHasArgument(const std::string& argument) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    // Only directory entries whose names are all digits are processes; the others are skipped.
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ended meanwhile gives an empty read, which matches nothing. This
        // process's own entry is scanned too.
        std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
        // Arguments in cmdline are separated by NUL bytes, and a last one without a trailing NUL
        // runs to the end of the string. Each must equal argument as a whole, so a longer path
        // that contains it does not count.
        for (std::size_t start = 0; start < cmdline.size() && !found;) {
            std::size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) {
                end = cmdline.size();
            }
            found = cmdline.compare(start, end - start, argument) == 0;
            start = end + 1;
        }
        if (found) {
            break;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace

int RunAndWait(const std::vector<std::string>& argv, std::string* output) {
    // An empty argv returns -1 before anything is spawned.
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> cargv;
    for (const std::string& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // The pipe is made only when output is wanted. Both ends carry O_CLOEXEC, and the dup2 action
    // gives the child a stdout copy without that flag.
    if (output != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null so the child cannot wait on the test's own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawnp looks cargv[0] up on PATH and returns an error number, 0 on success.
    const int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeFds[1]);
        if (rc == 0) {
            char buffer[4096];
            ssize_t n;
            // Reads to end of file, retrying when a signal interrupts. Any other read error ends
            // collection with whatever was read so far.
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 ||
                   (n < 0 && errno == EINTR)) {
                if (n > 0) {
                    output->append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        ::close(pipeFds[0]);
    }
    // A failed spawn returns -1, but only after the pipe has been closed.
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // Retries waitpid when interrupted; any other error returns -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // The exit code, 0 to 255, or -1 when the child ended by a signal, which reads the same as a
    // spawn failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeSource(const std::string& path, const SourceRecipe& recipe) {
    const std::string d = std::to_string(recipe.seconds);
    // For the default recipe the input is testsrc=size=160x120:rate=25:duration=1. -y overwrites
    // path, and -nostdin keeps ffmpeg from reading stdin.
    std::vector<std::string> argv{"ffmpeg",
                                  "-nostdin",
                                  "-y",
                                  "-v",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  recipe.picture + "=size=" + recipe.size + ":rate=" +
                                      std::to_string(recipe.frameRate) + ":duration=" + d};
    if (!recipe.soundEncoder.empty()) {
        // A 440 Hz sine of the same duration, at the recipe's sample rate, as a second lavfi
        // input.
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=" +
                                     std::to_string(recipe.sampleRate) + ":duration=" + d});
    }
    // A fine picture, so that the conversion's bit rate is what limits it.
    argv.insert(argv.end(), {"-c:v", recipe.videoEncoder, "-q:v", "2", "-pix_fmt", "yuv420p"});
    if (!recipe.soundEncoder.empty()) {
        // Mono: FLV's Speex and Nellymoser take nothing else.
        argv.insert(argv.end(), {"-c:a", recipe.soundEncoder, "-ac", "1"});
    }
    // path comes last, so its extension picks the container.
    argv.push_back(path);
    return RunAndWait(argv) == 0;
}

bool MakeTestFlv(const std::string& path, int seconds) {
    // FLV takes MP3 only at 44.1 kHz and its halves.
    SourceRecipe recipe;
    recipe.soundEncoder = "libmp3lame";
    recipe.seconds = seconds;
    return MakeSource(path, recipe);
}

bool HasEncoder(const std::string& name) {
    std::string list;
    // ffmpeg -encoders lists one encoder per row; a nonzero exit gives false. The spaces around
    // the name make it match a whole column, so a name that is only the start of another does not
    // match.
    if (RunAndWait({"ffmpeg", "-hide_banner", "-encoders"}, &list) != 0)
        return false;
    // Rows read " A....D name   description".
    return list.find(" " + name + " ") != std::string::npos;
}

DecodedMedia Decode(const std::string& path) {
    std::string flat;
    // ffprobe prints every stream and every frame in flat form; a nonzero status gives an empty
    // DecodedMedia.
    if (RunAndWait({"ffprobe", "-v", "error", "-show_entries",
                    "stream=index,codec_type,codec_name,r_frame_rate,sample_rate:"
                    "frame=stream_index,best_effort_timestamp_time,nb_samples",
                    "-of", "flat", path},
                   &flat) != 0) {
        return {};
    }
    // Lines of the form section.kind.N.key=value, strings quoted.
    std::map<std::string, std::map<std::string, std::string>> streams, frames;
    std::istringstream lines(flat);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        // The last dot before '=' splits owner from key, so dots in the value are ignored. For
        // example, streams.stream.0.codec_name="h264" gives owner streams.stream.0, key codec_name
        // and value h264.
        const std::size_t lastDot = line.rfind('.', equals);
        if (equals == std::string::npos || lastDot == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const std::string owner = line.substr(0, lastDot);
        const std::string key = line.substr(lastDot + 1, equals - lastDot - 1);
        // 15 and 13 are the lengths of the prefixes, which leaves the number. Frame owners with a
        // further dot, which are nested sections, are skipped.
        if (owner.starts_with("streams.stream."))
            streams[owner.substr(15)][key] = value;
        else if (owner.starts_with("frames.frame.") && owner.find('.', 13) == std::string::npos)
            frames[owner.substr(13)][key] = value;
    }
    DecodedMedia media;
    std::string videoIndex, soundIndex;
    int sampleRate = 0;
    // std::map orders the numbers as strings, so with ten or more streams "10" comes before "2".
    // The first stream of each kind in that order is taken.
    for (auto& [n, fields] : streams) {
        if (fields["codec_type"] == "video" && media.video.codec.empty()) {
            media.video.codec = fields["codec_name"];
            media.video.rate = convert::ParseFrameRate(fields["r_frame_rate"]);
            videoIndex = fields["index"];
        } else if (fields["codec_type"] == "audio" && media.sound.codec.empty()) {
            media.sound.codec = fields["codec_name"];
            sampleRate = std::atoi(fields["sample_rate"].c_str());
            soundIndex = fields["index"];
        }
    }
    std::optional<double> videoStart, soundStart;
    long samples = 0;
    for (auto& [n, fields] : frames) {
        const std::string& stream = fields["stream_index"];
        char* end = nullptr;
        const std::string& time = fields["best_effort_timestamp_time"];
        const double t = std::strtod(time.c_str(), &end);
        // A time counts only if strtod consumed the whole non-empty string, so N/A is not a time.
        const bool timed = !time.empty() && end != nullptr && *end == '\0';
        // start binds to soundStart for any stream that is not the video one, but frames of
        // unrelated streams are skipped before it is used.
        std::optional<double>& start = stream == videoIndex ? videoStart : soundStart;
        if (stream != videoIndex && stream != soundIndex)
            continue;
        // The earliest timestamp is kept, not the first one seen, because frames are also visited
        // in string order.
        if (timed && (!start || t < *start))
            start = t;
        if (stream == videoIndex)
            ++media.video.frames;
        else
            samples += std::atol(fields["nb_samples"].c_str());
    }
    media.video.start = videoStart.value_or(0);
    media.sound.start = soundStart.value_or(0);
    // Frames times den over num: 25 frames at 25/1 give 1.0 seconds.
    if (media.video.rate.Known())
        media.video.seconds = static_cast<double>(media.video.frames) *
                              static_cast<double>(media.video.rate.den) /
                              static_cast<double>(media.video.rate.num);
    // For example, 22050 samples at 22050 Hz give 1.0 s; without a positive sample rate, seconds
    // stays 0.
    if (sampleRate > 0)
        media.sound.seconds = static_cast<double>(samples) / sampleRate;

    std::string sizes;
    // Runs only for a video stream of positive length, so the division below never meets zero.
    if (!media.video.codec.empty() && media.video.seconds > 0 &&
        RunAndWait({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "packet=size", "-of", "csv=p=0", path},
                   &sizes) == 0) {
        std::istringstream in(sizes);
        double bytes = 0;
        for (long size; in >> size;)
            bytes += static_cast<double>(size);
        // Packet bytes times 8, over 1000, over seconds: 25000 bytes over 1 s give 200 kbit/s.
        media.video.kbitPerSecond = bytes * 8 / 1000 / media.video.seconds;
    }
    return media;
}

convert::SourceInfo ProbeSource(const std::string& prober, const std::string& source) {
    std::vector<std::string> argv{prober};
    for (std::string& arg : convert::ProbeArguments(source))
        argv.push_back(std::move(arg));
    std::string report;
    // A nonzero exit gives a default SourceInfo without parsing.
    if (RunAndWait(argv, &report) != 0)
        return {};
    return convert::ParseProbeOutput(report);
}

StreamCodecs ProbeStreams(const std::string& path) {
    // Each call runs ffprobe twice, once for each stream kind.
    return {FirstCodec(path, "v:0"), FirstCodec(path, "a:0")};
}

bool WaitForEncoder(const std::string& outputPath, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // exists with an error_code returns false instead of throwing when the path cannot be
        // checked.
        std::error_code ec;
        // The file appears only once the encoder runs, so its arguments are
        // visible from then on until it ends.
        if (std::filesystem::exists(outputPath, ec) && !AnyProcessHasArgument(outputPath)) {
            return true;
        }
        // Checks every 50 ms until the deadline, then gives false if the condition was never met.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace vorlane::test_media
