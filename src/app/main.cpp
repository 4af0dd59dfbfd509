// Tarnwick: the desktop program.
#include "CodePage.h"
#include "QtText.h"
#include "TarnwickApp.h"

#include <QApplication>

#include <langinfo.h>

namespace {

// The one application object, made before main runs as the program always had it.
tarnwick::CTarnwickApp theApp;

} // namespace

int main(int argc, char** argv) {
    // Texts are bytes in the character set of the locale the program starts in; Qt switches
    // the C library to UTF-8 when it starts, so the set is taken first.
    tarnwick::SelectAnsiCodePageFromLocale();
    tarnwick::SelectTextCharset(nl_langinfo(CODESET));
    QApplication application(argc, argv);
    theApp.InitInstance();
    return 0;
}
