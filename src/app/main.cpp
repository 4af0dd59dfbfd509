// Tarnwick: the desktop program.
#include "app/CommandLine.h"
#include "app/TarnwickApp.h"
#include "platform/CodePage.h"
#include "platform/qt/QtText.h"
#include "platform/qt/QtTranslations.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <langinfo.h>
#include <system_error>

namespace {

// The one application object, made before main runs as the program always had it.
tarnwick::CTarnwickApp theApp;

int Finish(const tarnwick::DesktopCommandLine& answer) {
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return std::fflush(stdout) == 0 ? answer.exitCode : 1;
}

std::string CurrentDir() {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::current_path(error);
    return error ? std::string("/") : dir.string();
}

} // namespace

int main(int argc, char** argv) {
    // Texts are bytes in the character set of the locale the program starts in; Qt switches
    // the C library to UTF-8 when it starts, so the set is taken first.
    tarnwick::SelectAnsiCodePageFromLocale();
    tarnwick::SelectTextCharset(nl_langinfo(CODESET));
    const tarnwick::DesktopCommandLine answer = tarnwick::AnswerWithoutWindowSystem(argc, argv);
    if (answer.exitNow)
        return Finish(answer);
    // Qt takes its own options (-platform, -style, ...) out of argc and argv; the rest is ours.
    QApplication application(argc, argv);
    const tarnwick::DesktopCommandLine commandLine =
        tarnwick::ParseDesktopCommandLine(argc, argv, CurrentDir());
    if (commandLine.exitNow)
        return Finish(commandLine);
    // Window managers and docks match the window to tarnwick.desktop by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    tarnwick::InstallQtTranslations(application, QLocale());
    theApp.OpenAtStart(commandLine.file);
    theApp.InitInstance();
    return 0;
}
