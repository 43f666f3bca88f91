#include "collation.h"
#include "listfile.h"
#include "mp3s.h"
#include "terminationsignals.h"

#include <QApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    // What the collator says about joining characters is learned while Qt
    // starts, where there is a list to sort.
    if (QFile::exists(QString::fromLatin1(ListFile::FileName)))
        Collation::Prepare(Collation::SortingLocale());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Songrove"));
    // Lets the desktop match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.Songrove"));
    TerminationSignals terminations;
    Mp3s window;
    QObject::connect(&terminations, &TerminationSignals::received, &window, &Mp3s::closeUnattended);
    window.show();
    const int status = app.exec();
    return status != 0 ? status : window.exitStatus();
}
