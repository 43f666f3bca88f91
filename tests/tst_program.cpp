// The built program as a user's system runs it: a child process in its own
// working directory, ended by the signals a session or a terminal sends.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Reads the list file in the program's working directory. It returns a marker text when the file
// cannot be opened, so a missing file never compares equal to an empty one.
QByteArray fileIn(const QTemporaryDir &dir)
{
    QFile file(dir.filePath("mp3.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

void writeIn(const QTemporaryDir &dir, const QByteArray &bytes)
{
    QFile file(dir.filePath("mp3.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Comparing the count written with the size makes a short write fail the test, not only a
    // failed open.
    QCOMPARE(file.write(bytes), bytes.size());
}

// True once the process has its handler for SIGTERM in place.
bool catchesTermination(qint64 pid)
{
    // On Linux the SigCgt line holds a hexadecimal mask of caught signals, where bit n-1 stands
    // for signal n. SIGTERM is 15, so its bit is 1 << 14 (0x4000). Without /proc, or once the
    // process is gone, the answer is false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1));
    return false;
}

void start(QProcess &program, const QTemporaryDir &dir, const QStringList &arguments = {})
{
    program.setWorkingDirectory(dir.path());
    // Its journal goes with the folder, not into the user's state folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral(".state")));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SONGROVE_PROGRAM), arguments);
    QVERIFY(program.waitForStarted());
    // Waits up to 20 seconds for the handler, because a SIGTERM sent before it is in place would
    // end the process by the default action. The test would then see a crash instead of the save
    // it checks.
    QTRY_VERIFY_WITH_TIMEOUT(catchesTermination(program.processId()), 20000);
}

} // namespace

// Each test starts the built program as a child process in a fresh temporary directory. It judges
// the program only by its exit status, its output and the files left there.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void shouldSaveAndExitOnTerminationSignals_data()
    {
        // Each of the three signals must lead to the same saved file and exit code 0.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void shouldSaveAndExitOnTerminationSignals()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        // Lines out of order with LF ends, and a comma and quotes inside one line. The check below
        // then shows that the lines were put in order, the line ends became CR LF and each line's
        // text was kept byte for byte.
        writeIn(dir, "b\nA, \"quoted\"\n");
        QProcess program;
        // Qt's own options reach Qt: without a platform of its own, the program starts on the one asked for.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(environment);
        start(program, dir, {"-platform", "offscreen", "-style=fusion", "--reverse"});
        ::kill(pid_t(program.processId()), signal);
        // NormalExit with code 0 means the program ended itself after the signal, instead of being
        // killed by it.
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Saved again: in order, with CR LF line ends.
        QCOMPARE(fileIn(dir), QByteArray("A, \"quoted\"\r\nb\r\n"));
    }

    // Asked for help or the version, or given what it does not take, the program
    // answers and ends: no window (it runs where no display could be opened) and
    // no list file.
    void shouldAnswerTheCommandLineWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a regular expression the whole output matches
        QTest::addColumn<QString>("errors");
        // The help text must begin with the usage line and name mp3.txt on a line ending in ': '
        // and a path, captured as "path". It must also list -h and -v, each on a line indented two
        // spaces. The (.*\n)* parts let any other lines come between.
        const QString help = "Usage: songrove \\[options\\]\n(.*\n)*.*mp3\\.txt.*: (?<path>.*)\n(.*\n)*"
                             "  -h, --help .*\n  -v, --version .*\n(.*\n)*";
        // Escaped so that any dots or other special characters in the version match only
        // themselves.
        const QString version = "songrove " + QRegularExpression::escape(SONGROVE_VERSION) + "\n";
        const QString tryHelp = "\nTry 'songrove --help' for more information.\n";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "";
        // Here -platform takes xcb as its value, so xcb is not taken for a file name and --help
        // must still answer with exit code 0.
        QTest::newRow("--help after Qt's options") << QStringList{"-platform", "xcb", "-reverse", "--help"} << 0
                                                   << help << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << "";
        // Unknown options and unexpected arguments end with exit code 2 and nothing on standard
        // output. The message names the option without its dashes, e.g. 'bogus-option'.
        QTest::newRow("unknown option") << QStringList{"--bogus-option"} << 2 << ""
                                        << "songrove: Unknown option 'bogus-option'\\." + tryHelp;
        QTest::newRow("unknown option after --help") << QStringList{"--help", "-x"} << 2 << ""
                                                     << "songrove: Unknown option 'x'\\." + tryHelp;
        QTest::newRow("file name") << QStringList{"mylist.txt"} << 2 << ""
                                   << "songrove: Unexpected argument 'mylist\\.txt': .*mp3\\.txt.*" + tryHelp;
        // After -- every argument counts as a file name, so --help here is refused like any other
        // name.
        QTest::newRow("file name after --") << QStringList{"--", "--help"} << 2 << ""
                                            << "songrove: Unexpected argument '--help': .*" + tryHelp;
        // When -platform is the last argument it has no value, and the program must report that
        // with exit code 2.
        QTest::newRow("Qt option without its value") << QStringList{"-platform"} << 2 << ""
                                                     << "songrove: Missing value after '-platform'\\." + tryHelp;
    }
    void shouldAnswerTheCommandLineWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, errors);
        QTemporaryDir dir;
        QProcess program;
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Asks for xcb with no DISPLAY, so a run that tried to open a window could not connect.
        // Each row must therefore answer without one.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(SONGROVE_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(20000));
        const QString shown = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString told = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(QString::number(program.exitCode()) + ": " + told));
        // anchoredPattern makes each expression match the whole text, so an empty pattern demands
        // empty output.
        const QRegularExpressionMatch outMatch = QRegularExpression(QRegularExpression::anchoredPattern(out)).match(shown);
        QVERIFY2(outMatch.hasMatch(), qPrintable(shown));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(errors)).match(told).hasMatch(), qPrintable(told));
        // Only the help rows capture a path. For a working directory /tmp/xyz it must read
        // /tmp/xyz/mp3.txt.
        if (!outMatch.captured("path").isEmpty())
            QCOMPARE(outMatch.captured("path"), QDir(dir.path()).filePath("mp3.txt"));
        // Hidden entries included, the working directory must stay empty: nothing was created
        // there.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }

    // With no display to open the window on, the program says so and ends
    // before it reads or writes anything: in one line where none is named, and
    // after Qt's own messages where Qt could not open the one named.
    void shouldEndPlainlyWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errors"); // a regular expression the whole of standard error matches
        const QString line = "songrove: There is no display to open the window on: ";
        const QString noneNamed = line + "neither DISPLAY nor WAYLAND_DISPLAY is set\\.\n";
        // (.*\n)* lets Qt's own messages come first, and the program's line must be the last one.
        const QString qtFailed = "(.*\n)*" + line + "Qt could not open the one named \\(see above\\)\\.\n";
        QTest::newRow("none set") << QStringList{} << QStringList{} << noneNamed;
        QTest::newRow("both empty") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << QStringList{} << noneNamed;
        QTest::newRow("an X display out of reach") << QStringList{"DISPLAY=:4095"} << QStringList{} << qtFailed;
        QTest::newRow("Wayland asked for, out of reach")
            << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=songrove-nowhere"} << QStringList{} << qtFailed;
        QTest::newRow("xcb asked for on the command line") << QStringList{} << QStringList{"-platform", "xcb"}
                                                           << qtFailed;
    }
    void shouldEndPlainlyWithoutADisplay()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, arguments);
        QFETCH(QString, errors);
        QTemporaryDir dir;
        const QByteArray old("b\r\na\r\n");
        writeIn(dir, old);
        QProcess program;
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        // Starts from an environment with no display and no platform, so only each row's own
        // settings decide what Qt tries to open.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            system.remove(name);
        system.insert("XDG_STATE_HOME", dir.filePath(".state"));
        // Both folders point into the temporary directory. The final listing still expects only
        // mp3.txt there, so nothing may be created in either.
        system.insert("XDG_RUNTIME_DIR", dir.path());
        for (const QString &setting : environment)
            system.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        program.setProcessEnvironment(system);
        program.start(QStringLiteral(SONGROVE_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(20000));
        const QString told = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // Exit code 3 sets this ending apart from a command-line error's 2 and a failed save's 1.
        QVERIFY2(program.exitCode() == 3, qPrintable(QString::number(program.exitCode()) + ": " + told));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(errors)).match(told).hasMatch(), qPrintable(told));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        // The CR LF bytes stay exactly as written and only mp3.txt remains, showing that the
        // program ended before it read or saved anything.
        QCOMPARE(fileIn(dir), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"mp3.txt"});
    }

    void shouldReportASaveThatCannotSucceed()
    {
        QTemporaryDir dir;
        const QByteArray old("Song two\r\nSong one\r\n");
        writeIn(dir, old);
        QProcess program;
        // Writing more than 8 bytes fails, for root too, as on a full disk.
        program.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard file size limits of 8 bytes, set only in the child before it runs the
            // program. With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of
            // killing the process.
            const rlimit limit{8, 8};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        start(program, dir);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // Exit code 1 marks a save that failed, although the signal itself was handled and the
        // exit was normal.
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        // The message must quote the full path and carry the system's text for EFBIG.
        QVERIFY2(errors.contains("\"" + dir.filePath("mp3.txt") + "\" was left as it was: File too large"),
                 qPrintable(errors));
        QCOMPARE(fileIn(dir), old);
        // The old bytes remain and no other file is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"mp3.txt"});
    }
};

// The test runner needs no GUI; only the program it starts tries to open a window.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
