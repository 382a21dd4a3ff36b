// Quarry: the desktop program. Sets up the application (settings under the
// key name "Quarry by vorn", the dialog font) and runs the main window; the
// window ends the process itself. `Quarry FILE` opens FILE as a drop on the
// window would (a desktop entry's "Open with" relies on it); other arguments
// change nothing.
#include "main_window.hpp"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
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
