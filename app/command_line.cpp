// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <xcb/xcb.h>

#include "posix/unique_fd.h"
#include "text/typography.h"

namespace vorlane::app {
namespace {

using text::French;

// Qt's own options, which QApplication takes out of the arguments itself
// (with one dash or two); the others are ours or unknown.
struct ToolkitOption {
    // Written without dashes. Classify compares it after stripping one or two leading dashes.
    std::string_view name;
    // When set, the following argument is the value and is skipped as well.
    bool takesValue;
    bool valueAfterEquals; // "-style=fusion" as well as "-style fusion"
};
// Only style, stylesheet and qmljsdebugger also accept "=value". Matching is by exact name first,
// so "-stylesheet=x" does not match "style": the character after "style" is "s", not "=".
constexpr std::array kToolkitOptions{
    ToolkitOption{"platform", true, false},
    ToolkitOption{"platformpluginpath", true, false},
    ToolkitOption{"platformtheme", true, false},
    ToolkitOption{"plugin", true, false},
    ToolkitOption{"qwindowgeometry", true, false},
    ToolkitOption{"geometry", true, false},
    ToolkitOption{"qwindowicon", true, false},
    ToolkitOption{"icon", true, false},
    ToolkitOption{"qwindowtitle", true, false},
    ToolkitOption{"title", true, false},
    ToolkitOption{"session", true, false},
    ToolkitOption{"display", true, false},
    ToolkitOption{"name", true, false},
    ToolkitOption{"visual", true, false},
    ToolkitOption{"style", true, true},
    ToolkitOption{"stylesheet", true, true},
    ToolkitOption{"qmljsdebugger", true, true},
    ToolkitOption{"reverse", false, false},
    ToolkitOption{"testability", false, false},
    ToolkitOption{"widgetcount", false, false},
    ToolkitOption{"sync", false, false},
    ToolkitOption{"nograb", false, false},
    ToolkitOption{"dograb", false, false},
};

// The kinds of an argument that starts with a dash. ToolkitWithValue tells the caller to consume
// the next argument.
enum class Found { Ours, Toolkit, ToolkitWithValue, Unknown };

// toolkitName is set to the table's string, which outlives the argument. Examples: "--display"
// gives ToolkitWithValue, "-style=fusion" gives Toolkit because its value is attached, "-sync"
// gives Toolkit, and "-x" gives Unknown.
Found Classify(std::string_view argument, std::string_view& toolkitName) {
    std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
    for (const ToolkitOption& option : kToolkitOptions) {
        if (name == option.name) {
            toolkitName = option.name;
            return option.takesValue ? Found::ToolkitWithValue : Found::Toolkit;
        }
        if (option.valueAfterEquals && name.starts_with(option.name) &&
            name.substr(option.name.size()).starts_with('=')) {
            toolkitName = option.name;
            return Found::Toolkit;
        }
    }
    return Found::Unknown;
}

constexpr std::string_view kHelp =
    "Utilisation : vorlane [OPTION]... [FICHIER.flv]...\n"
    "Convertit des vidéos FLV en MPEG 1, MPEG 2 ou AVI avec ffmpeg, et télécharge\n"
    "une vidéo du site de vidéos dans un fichier FLV. Les fichiers nommés sont\n"
    "pris comme s'ils étaient déposés sur la page « Convertir ».\n"
    "\n"
    "  -h, --help     affiche cette aide et quitte\n"
    "      --version  affiche la version et la licence, et quitte\n"
    "      --         la suite ne nomme que des fichiers, même commençant par « - »\n"
    "\n"
    "Les options de Qt (-platform, -display, -style...) sont acceptées.\n"
    "Il faut une session graphique (X11 ou Wayland). Page de manuel : man vorlane\n";

// VORLANE_VERSION is supplied at build time and fills the single placeholder.
std::string VersionText() {
    return French("Vorlane {}\n"
                  "Copyright © 2026 les développeurs de Vorlane\n"
                  "Licence GPL-3.0-or-later : GNU GPL version 3 ou ultérieure "
                  "<https://www.gnu.org/licenses/gpl-3.0.html>.\n"
                  "C'est un logiciel libre : vous pouvez le modifier et le redistribuer.\n"
                  "Il n'y a AUCUNE GARANTIE, dans les limites permises par la loi.\n",
                  {VORLANE_VERSION});
}

// True only when a stream connect to the Unix socket succeeds. An empty path is refused. So is a
// path as long as sun_path or longer, since the zeroed address must keep a terminating NUL. A
// failed socket() also gives false.
bool Reaches(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const posix::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket.Valid() && ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address),
                                       sizeof address) == 0;
}

// As libwayland finds the compositor: a name under XDG_RUNTIME_DIR, or a path.
bool ReachesWayland(const char* name) {
    // An unset or empty WAYLAND_DISPLAY falls back to "wayland-0". A leading slash marks an
    // absolute socket path.
    const std::string display = name != nullptr && *name != '\0' ? name : "wayland-0";
    if (display.starts_with('/'))
        return Reaches(display);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative name cannot be resolved without a non-empty XDG_RUNTIME_DIR, so the answer is
    // false rather than a guess.
    return runtime != nullptr && *runtime != '\0' && Reaches(std::string(runtime) + "/" + display);
}

// The X server's own answer, authorization included: what Qt's platform
// plugin asks before it gives up with an abort.
bool ReachesX11(const char* display) {
    // An unset or empty DISPLAY is reported unreachable without calling xcb.
    if (display == nullptr || *display == '\0')
        return false;
    // xcb_connect returns a connection object even when it fails. That is why the error is read
    // from it, and why it is always disconnected.
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

// Qt 6's own order when none is given: Wayland first where the session is
// Wayland's or names a compositor, then X11.
std::string DefaultPlatforms() {
    // A set WAYLAND_DISPLAY counts even when empty. XDG_SESSION_TYPE must be exactly "wayland".
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (std::getenv("WAYLAND_DISPLAY") != nullptr ||
        (session != nullptr && std::string_view(session) == "wayland"))
        return "wayland;xcb";
    return "xcb";
}

// Qt's Wayland platform is a package of its own (qt6-wayland); without it Qt
// goes on to X11. Plugins from elsewhere are Qt's to find.
bool WaylandPluginFound() {
    // When either variable points Qt at other plugin directories, the plugin may be there, so the
    // check defers to Qt.
    if (std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH") != nullptr ||
        std::getenv("QT_PLUGIN_PATH") != nullptr)
        return true;
    // With the error_code overload, a missing or unreadable directory ends the loop empty instead
    // of throwing, and the answer is false.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(VORLANE_QT_PLATFORMS_DIR, error))
        if (entry.path().filename().string().starts_with("libqwayland"))
            return true;
    return false;
}

// Which message to print when no platform works. It becomes WaylandPlugin only when a compositor
// answers and the plugin is absent.
enum class Missing { Display, WaylandPlugin };

// What Qt will try, from -platform or QT_QPA_PLATFORM ("wayland;xcb" lists
// fall back in order); the platforms without a display need no check.
bool DisplayFound(std::string_view platforms, const char* x11Display, Missing& missing) {
    // Read once for every Wayland entry in the list.
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    bool windowed = false;
    // Walks the ';'-separated list in order. Example "wayland;xcb": if the compositor answers but
    // no plugin is found, missing becomes WaylandPlugin and xcb is tried next. A reachable X
    // server then gives true; otherwise the plugin message is printed.
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        const std::string_view platform = platforms.substr(0, end);
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
        if (platform == "xcb" || platform.starts_with("xcb:")) {
            windowed = true;
            if (ReachesX11(x11Display))
                return true;
        } else if (platform == "wayland" || platform.starts_with("wayland-") ||
                   platform.starts_with("wayland:")) {
            windowed = true;
            if (ReachesWayland(waylandDisplay)) {
                if (WaylandPluginFound())
                    return true;
                missing = Missing::WaylandPlugin;
            }
        } else if (!platform.empty()) {
            // Any other non-empty name returns true at once, even when earlier entries failed.
            return true; // offscreen, minimal, vnc, eglfs...: Qt's to judge
        }
    }
    // An empty list, or one with only empty entries, names nothing with a display, so Qt decides.
    return !windowed;
}

} // namespace

// Gives the index of the first "--", with argv[0] skipped. Example: {"vorlane", "-style", "x",
// "--", "-h"} gives 3, so "-h" is read as a file name.
int OptionsEnd(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--")
            return i;
    return argc;
}

// Platform precedence: the session default, then QT_QPA_PLATFORM when non-empty, then -platform on
// the command line. -display replaces DISPLAY only for the X11 check.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
    std::string platforms = DefaultPlatforms();
    const char* x11Display = std::getenv("DISPLAY");
    if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); chosen != nullptr && *chosen != '\0')
        platforms = chosen;
    const int end = OptionsEnd(argc, argv);
    for (int i = 1; i < end; ++i) {
        const std::string_view argument(argv[i]);
        // Arguments without a dash, and a lone "-", are file names and are passed over.
        if (!argument.starts_with('-') || argument == "-")
            continue;
        // Answered at the first one met, before any display check, so help and version work
        // without a session. An unknown option placed earlier exits with 2 first.
        if (argument == "--help" || argument == "-h") {
            std::fputs(French(kHelp).c_str(), out);
            return 0;
        }
        if (argument == "--version") {
            std::fputs(VersionText().c_str(), out);
            return 0;
        }
        std::string_view toolkitName;
        const Found found = Classify(argument, toolkitName);
        if (found == Found::Unknown) {
            std::fputs(French("vorlane : option inconnue « {} »\n"
                              "Essayez « vorlane --help » pour la liste des options.\n",
                              {argument})
                           .c_str(),
                       err);
            return 2;
        }
        // The value is consumed only when one comes before "--". A trailing "-platform" leaves the
        // earlier list in force.
        if (found == Found::ToolkitWithValue && i + 1 < end) {
            ++i;
            if (toolkitName == "platform")
                platforms = argv[i];
            else if (toolkitName == "display")
                x11Display = argv[i];
        }
    }
    // Starts as Display, so a failure with no reachable compositor reports a missing session.
    Missing missing = Missing::Display;
    if (DisplayFound(platforms, x11Display, missing))
        return std::nullopt;
    if (missing == Missing::WaylandPlugin) {
        std::fputs(
            French("vorlane : la session Wayland demande le paquet qt6-wayland, qui n'est pas "
                   "installé ; installez-le, ou lancez Vorlane dans une session X11.\n")
                .c_str(),
            err);
        return 1;
    }
    std::fputs(French("vorlane : il faut une session graphique (X11 ou Wayland) et aucune n'est "
                      "joignable ; lancez Vorlane depuis le menu des applications de votre bureau, "
                      "ou depuis un terminal ouvert dans ce bureau.\n")
                   .c_str(),
               err);
    return 1;
}

} // namespace vorlane::app
