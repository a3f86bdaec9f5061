#include "convert/tests/media_fixture.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorlane::test_media {

namespace {

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

std::string FirstCodec(const std::string& path, const char* selector) {
    std::string out;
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
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in("/proc/" + name + "/cmdline", std::ios::binary);
        const std::string cmdline{std::istreambuf_iterator<char>(in), {}};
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
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> cargv;
    for (const std::string& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (output != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeFds[1]);
        if (rc == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 ||
                   (n < 0 && errno == EINTR)) {
                if (n > 0) {
                    output->append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        ::close(pipeFds[0]);
    }
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeTestFlv(const std::string& path, int seconds, const std::string& size) {
    const std::string d = std::to_string(seconds);
    const std::string picture = size == "160x120" ? "testsrc" : "testsrc2";
    // FLV takes MP3 only at 44.1 kHz and its halves.
    return RunAndWait({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                       picture + "=size=" + size + ":rate=25:duration=" + d, "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=22050:duration=" + d, "-c:v", "flv", "-c:a",
                       "libmp3lame", "-shortest", path}) == 0;
}

double ProbeDuration(const std::string& path) {
    std::string out;
    if (RunAndWait({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                    "default=noprint_wrappers=1:nokey=1", path},
                   &out) != 0)
        return -1;
    try {
        return std::stod(out);
    } catch (const std::exception&) {
        return -1;
    }
}

StreamCodecs ProbeStreams(const std::string& path) {
    return {FirstCodec(path, "v:0"), FirstCodec(path, "a:0")};
}

bool WaitForEncoder(const std::string& outputPath, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The file appears only once the encoder runs, so its arguments are
        // visible from then on until it ends.
        if (std::filesystem::exists(outputPath, ec) && !AnyProcessHasArgument(outputPath)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace vorlane::test_media
