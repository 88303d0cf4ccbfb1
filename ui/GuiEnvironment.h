#pragma once
// What the program and the library settle around Qt's application object: whether a window
// can be shown at all, and Qt's own dialog texts in German.
#include <QTranslator>
#include <memory>
#include <string>

// Empty when Qt's GUI can start here, else why not (German, one line). Qt ends the process
// with abort() when no platform plugin comes up, which would take a host program down with
// the library, so this is asked before a QApplication is made: the platforms Qt would try
// (-platform, QT_QPA_PLATFORM, else Wayland where a Wayland session is announced, then X11),
// and for X11 and Wayland whether their display answers. Any other platform must have its
// plugin installed, and eglfs and linuxfb a screen device.
std::string NoDisplayReason(int argc, char** argv);

// Qt's German texts for its own dialogs and buttons (the file dialog, "OK" of the message
// boxes), so that they match the window's German captions. Null when they are not installed
// (Debian: qt6-translations-l10n); the translator removes itself from the application when
// it is destroyed.
std::unique_ptr<QTranslator> InstallQtGermanTexts();

// Whether the running application already translates Qt's own texts (a Qt host that has
// installed a translator of its own for them).
bool QtTextsTranslated();
