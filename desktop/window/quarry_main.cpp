// Quarry: the desktop program. Sets up the application (settings under the
// key name "Quarry by vorn", the dialog font), parses the command line and
// ignores it, and runs the main window; the window ends the process itself.
#include "main_window.hpp"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quarry by vorn");
    QCoreApplication::setApplicationName("Quarry");

    // Arguments are parsed, and none changes what the program does.
    QCommandLineParser parser;
    parser.parse(QCoreApplication::arguments());

    QApplication::setFont(quarry::dialog_font("Tahoma"));
    quarry::CMainWindow window;
    window.exec();
    return 0;
}
