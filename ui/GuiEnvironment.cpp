/*
 * Predicts whether Qt could open a window, without starting Qt, and loads Qt's German texts.
 * NoDisplayReason() gets the candidate platforms from ChoiceOf() and hands them in order to
 * PlatformProblem(), which tries a real connection for X11 and Wayland and looks for plugin files
 * and screen devices for other platforms. The first candidate without a problem settles the
 * answer; otherwise the collected reasons are joined into one line. The environment is read anew
 * on every call, and no state is kept between calls.
 */
#include "ui/GuiEnvironment.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Empty parts are kept, so "xcb;" gives "xcb" and "", and an empty text gives one empty part; the
// caller has to skip them.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1)
    parts.push_back(text.substr(at, end - at));
  parts.push_back(text.substr(at));
  return parts;
}

struct QtChoice {
  std::vector<std::string> platforms;  // in the order Qt tries them; the first that starts wins
  std::string xDisplay;                // -display, else DISPLAY
};

// Qt reads the same sources, the command line last.
QtChoice ChoiceOf(int argc, char** argv) {
  QtChoice choice;
  std::string platform = Env("QT_QPA_PLATFORM");
  choice.xDisplay = Env("DISPLAY");
  // The bound leaves out the last argument, which could have no value after it. The loop does not
  // stop at a match, so the last of several equal options wins.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string option = argv[i];
    // Drops one dash, so that "--platform" and "-platform" compare equal below.
    if (option.rfind("--", 0) == 0) option.erase(0, 1);
    if (option == "-platform") platform = argv[i + 1];
    if (option == "-display") choice.xDisplay = argv[i + 1];
  }
  if (!platform.empty()) {
    choice.platforms = Split(platform, ';');
  } else if (!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland") {
    // X11 stays as the second candidate, so a Wayland session without a usable Wayland platform
    // can still pass through its X display.
    choice.platforms = {"wayland", "xcb"};
  } else {
    choice.platforms = {"xcb"};
  }
  return choice;
}

// The full connection set-up, authorisation included: exactly what Qt's xcb plugin needs.
bool XDisplayAnswers(const std::string& display) {
  int screen = 0;
  // xcb_connect() returns a connection object even on failure, never null; the error has to be
  // asked for, and the object released in both cases.
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
  const bool fAnswers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return fAnswers;
}

std::string WaylandSocketPath() {
  const std::string name = Env("WAYLAND_DISPLAY").empty() ? "wayland-0" : Env("WAYLAND_DISPLAY");
  // An absolute name is the socket path itself; any other name is relative to XDG_RUNTIME_DIR, as
  // in "/run/user/1000" + "/" + "wayland-0".
  if (name[0] == '/') return name;
  const std::string runtimeDir = Env("XDG_RUNTIME_DIR");
  return runtimeDir.empty() ? "" : runtimeDir + "/" + name;
}

bool WaylandAnswers(const std::string& path) {
  if (path.empty()) return false;
  sockaddr_un address{};
  // A path as long as sun_path would leave no room for the terminating null, which the copy below
  // includes.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool fAnswers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return fAnswers;
}

std::vector<std::string> PlatformPluginDirs() {
  std::vector<std::string> dirs;
  if (!Env("QT_QPA_PLATFORM_PLUGIN_PATH").empty()) dirs.push_back(Env("QT_QPA_PLATFORM_PLUGIN_PATH"));
  if (!Env("QT_PLUGIN_PATH").empty())
    for (const std::string& dir : Split(Env("QT_PLUGIN_PATH"), ':')) dirs.push_back(dir + "/platforms");
  dirs.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  return dirs;
}

// Whether a platform plugin answers to `name`. The keys stand in each plugin's metadata,
// which Qt reads without loading the library.
bool PlatformPluginInstalled(const std::string& name) {
  const QString key = QString::fromStdString(name);
  for (const std::string& dir : PlatformPluginDirs()) {
    // With an error code the iterator does not throw on a missing or unreadable directory; it
    // becomes an empty range and the search goes on.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
      if (entry.path().extension() != ".so") continue;
      const QPluginLoader loader(QString::fromStdString(entry.path().string()));
      const QJsonArray keys = loader.metaData().value("MetaData").toObject().value("Keys").toArray();
      for (const auto& k : keys)
        if (k.toString().compare(key, Qt::CaseInsensitive) == 0) return true;
    }
  }
  return false;
}

// The platforms that draw on the machine's own screen need its device.
bool ScreenDeviceThere() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
    const std::string name = entry.path().filename().string();
    // rfind() with position 0 tests for a prefix: "fb0" matches, "xfb0" does not.
    if (name.rfind("fb", 0) == 0) return true;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
    if (entry.path().filename().string().rfind("card", 0) == 0) return true;
  }
  return false;
}

// Debian ships Qt's Wayland plugins in a package of their own (qt6-wayland).
bool WaylandPluginInstalled() {
  for (const std::string& dir : PlatformPluginDirs()) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
      if (entry.path().filename().string().rfind("libqwayland", 0) == 0) return true;
    }
  }
  return false;
}

// Empty when the platform can start, else why not.
std::string PlatformProblem(const std::string& platform, const QtChoice& choice) {
  // Without a colon find() gives npos and substr() keeps the whole text; "linuxfb:fb=/dev/fb1" is
  // cut to "linuxfb".
  const std::string name = platform.substr(0, platform.find(':'));  // "xcb:option=..."
  if (name == "xcb") {
    if (choice.xDisplay.empty()) return "DISPLAY ist nicht gesetzt";
    if (!XDisplayAnswers(choice.xDisplay)) return "X-Display \"" + choice.xDisplay + "\" antwortet nicht";
    return "";
  }
  if (name.rfind("wayland", 0) == 0) {
    if (!Env("WAYLAND_SOCKET").empty()) return "";  // a connection handed down by the parent
    const std::string path = WaylandSocketPath();
    // The default socket "wayland-0" is tried before the unset variable is blamed, because a
    // compositor may answer there all the same. This test must precede the one for an empty path,
    // otherwise the message would name XDG_RUNTIME_DIR instead.
    if (Env("WAYLAND_DISPLAY").empty() && !WaylandAnswers(path)) return "WAYLAND_DISPLAY ist nicht gesetzt";
    if (path.empty()) return "XDG_RUNTIME_DIR ist nicht gesetzt";
    if (!WaylandAnswers(path)) return "Wayland-Anzeige \"" + path + "\" antwortet nicht";
    if (!WaylandPluginInstalled()) return "Qt-Plattform \"wayland\" ist nicht installiert";
    return "";
  }
  // Any other platform: Qt aborts when its plugin is missing, too.
  if (!PlatformPluginInstalled(name)) return "Qt-Plattform \"" + name + "\" ist nicht installiert";
  // A device named with "fb=" in the platform's options skips the search for a screen device.
  if ((name == "eglfs" || name == "linuxfb") && platform.find("fb=") == std::string::npos && !ScreenDeviceThere())
    return "Qt-Plattform \"" + name + "\" findet keinen Bildschirm (/dev/fb*, /dev/dri/card*)";
  return "";
}

}  // namespace

std::string NoDisplayReason(int argc, char** argv) {
  const QtChoice choice = ChoiceOf(argc, argv);
  std::string reasons;
  for (const std::string& platform : choice.platforms) {
    if (platform.empty()) continue;  // "xcb;" names one platform
    const std::string problem = PlatformProblem(platform, choice);
    // One platform that can start is enough; the reasons gathered for earlier candidates are
    // dropped.
    if (problem.empty()) return "";
    reasons += (reasons.empty() ? "" : "; ") + problem;
  }
  return "kein Bildschirm (no display): " + reasons;
}

std::unique_ptr<QTranslator> InstallQtGermanTexts() {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return nullptr;
  // The application keeps just a pointer to the translator, so the caller must hold the returned
  // object for as long as the texts are needed.
  if (!QCoreApplication::installTranslator(translator.get())) return nullptr;
  return translator;
}

bool QtTextsTranslated() {
  // The standard buttons take their texts from this context.
  return QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel");
}
