// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/destination.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "text/file_reasons.h"
#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::convert {

namespace {

// The folder as the system takes it: "" is the current folder.
std::string FolderOf(const std::string& output) {
    // An empty folder part becomes "." so that stat, access, statvfs and pathconf get a path they
    // accept; MakeWrittenName still joins the bare folder part to the hidden name, which keeps a
    // relative output relative.
    const std::string folder = text::FolderPart(output);
    return folder.empty() ? std::string(".") : folder;
}

std::string CannotWrite(const std::string& output) {
    return text::French("Le fichier « {} » ne peut pas être écrit. ", {output});
}

// Decimal megabytes (1000 × 1000 bytes), the unit that "Mo" is shown in.
constexpr std::uintmax_t kMegabyte = 1000 * 1000;

std::string Megabytes(std::uintmax_t bytes) {
    // Rounds up, so the space needed is never understated: 1 000 001 bytes shows as 2 Mo. The free
    // room at the other call is divided without rounding, so 2.5 MB free shows as 2.
    return text::Grouped((bytes + kMegabyte - 1) / kMegabyte);
}

} // namespace

std::string CannotWriteText(const std::string& output, int error) {
    return CannotWrite(output) + text::FileCreateReason(error);
}

std::string DestinationProblem(const std::string& output) {
    const std::string folder = FolderOf(output);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // Kept before the second stat below, which would overwrite errno.
        const int error = errno;
        // "file/": the folder named is a file, rather than missing.
        std::string bare = folder;
        // stat of "file/" fails with ENOTDIR, so the trailing slashes are dropped to look at the
        // name itself; the loop keeps one character so that "/" stays the root.
        while (bare.size() > 1 && bare.back() == '/')
            bare.pop_back();
        if (error == ENOTDIR && ::stat(bare.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return CannotWrite(output) + text::NotAFolderReason();
        return CannotWrite(output) + text::FileCreateReason(error);
    }
    if (!S_ISDIR(st.st_mode))
        return CannotWrite(output) + text::NotAFolderReason();
    // Making an entry in a folder needs both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return CannotWrite(output) + text::FileCreateReason(errno);
    return {};
}

std::optional<std::uintmax_t> EstimatedSize(const EncoderPreset& preset, const SourceInfo& info) {
    // Only the AVI preset writes raw video, whose size follows from the picture alone; the
    // compressed presets give no estimate. It also needs a probe that answered, a positive size, a
    // known rate and a duration.
    if (preset.extension != ".avi" || !info.answered || info.width <= 0 || info.height <= 0 ||
        !info.videoRate.Known() || !info.durationSeconds)
        return std::nullopt;
    // For example, 10 s at 30000/1001 gives about 299.7 frames; at 640 × 480 × 1.5 = 460 800 bytes
    // a frame, that is about 138 100 000 bytes.
    const double frames = *info.durationSeconds * static_cast<double>(info.videoRate.num) /
                          static_cast<double>(info.videoRate.den);
    return static_cast<std::uintmax_t>(static_cast<double>(info.width) * info.height * 1.5 *
                                       frames);
}

std::string RoomProblem(const std::string& output, std::uintmax_t needed) {
    struct statvfs vfs {};
    if (::statvfs(FolderOf(output).c_str(), &vfs) != 0)
        return {};
    // Blocks free to unprivileged users, times the fragment size.
    const std::uintmax_t room = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
    if (needed <= room)
        return {};
    return CannotWrite(output) +
           text::French("Le disque de destination n'a pas la place : il faut environ {} Mo, il "
                        "en reste {} Mo. Libérez de la place, ou choisissez un autre dossier.",
                        {Megabytes(needed), text::Grouped(room / kMegabyte)});
}

WrittenName MakeWrittenName(const std::string& output, const std::string& extension) {
    std::string name = text::NamePart(output);
    // The extension is dropped from the name so that it is not repeated: "film.mpg" becomes
    // ".film.ab12cd.part.mpg".
    if (!extension.empty() && name.ends_with(extension))
        name.resize(name.size() - extension.size());
    // Within the folder's name limit, so that any name the output may take
    // can be written: the hidden name only has to be unique, not whole.
    const long limit = ::pathconf(FolderOf(output).c_str(), _PC_NAME_MAX);
    // pathconf gives -1 when there is no limit or it fails; 255 is used then.
    const std::size_t room = static_cast<std::size_t>(limit > 0 ? limit : 255);
    // The dot, ".XXXXXX.part" (12) and the extension: for ".avi" that is 17, so with a limit of
    // 255 at most 238 bytes of the name are kept.
    const std::size_t added =
        std::string_view(".").size() + std::string_view(".XXXXXX.part").size() + extension.size();
    if (name.size() + added > room) {
        std::size_t keep = room > added ? room - added : 0;
        // Not inside a UTF-8 sequence.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name.resize(keep);
    }
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // sizeof counts the terminating NUL, so the last index of the 36 letters is sizeof − 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tag;
        for (int i = 0; i < 6; ++i)
            tag += kLetters[pick(device)];
        const std::string path =
            text::FolderPart(output) + "." + name + "." + tag + ".part" + extension;
        // O_EXCL fails with EEXIST when the name is taken, so a new tag is tried. O_CLOEXEC keeps
        // the descriptor from being inherited by a process started meanwhile. The file is left
        // empty for the encoder, which LaunchArguments tells to replace it with "-y".
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return {path, 0};
        }
        error = errno;
        // Another tag cannot help with any other error.
        if (error != EEXIST)
            break;
    }
    // After 16 taken names, the error is EEXIST.
    return {{}, error};
}

} // namespace vorlane::convert
