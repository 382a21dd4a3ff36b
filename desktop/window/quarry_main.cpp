// Quarry: the desktop program. Sets up the application (settings under the
// key name "Quarry by vorn", the dialog font) and runs the main window; the
// window ends the process itself. `Quarry FILE` opens FILE as a drop on the
// window would (a desktop entry's "Open with" relies on it); other arguments
// change nothing, apart from --help and --version, which are answered on
// standard output before any window opens.
#include "main_window.hpp"

#include "quarry/version.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    if (quarry::answer_help_or_version(argc, argv, "Quarry",
                                       "usage: Quarry [FILE]\n"
                                       "the desktop program: unpack and repack the archive files of console games\n"
                                       "in a window; FILE (an archive, a disc image) is opened as a drop on the\n"
                                       "window would open it. The command line is quarry-cli.\n"))
        return 0;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quarry by vorn");
    QCoreApplication::setApplicationName("Quarry");

    QCommandLineParser parser;
    parser.addPositionalArgument("file", "an archive to open");
    parser.parse(QCoreApplication::arguments());

    QApplication::setFont(quarry::dialog_font("Tahoma"));
    quarry::CMainWindow window;
    if (!parser.positionalArguments().isEmpty())
        window.openOnStart(parser.positionalArguments().first());
    window.exec();
    return 0;
}
