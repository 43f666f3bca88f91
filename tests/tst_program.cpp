// The built program as a user's system runs it: a child process in its own
// working directory, ended by the signals a session or a terminal sends.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray fileIn(const QTemporaryDir &dir)
{
    QFile file(dir.filePath("mp3.txt"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

void writeIn(const QTemporaryDir &dir, const QByteArray &bytes)
{
    QFile file(dir.filePath("mp3.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// True once the process has its handler for SIGTERM in place.
bool catchesTermination(qint64 pid)
{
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
    QTRY_VERIFY_WITH_TIMEOUT(catchesTermination(program.processId()), 20000);
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void shouldSaveAndExitOnTerminationSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void shouldSaveAndExitOnTerminationSignals()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        writeIn(dir, "b\nA, \"quoted\"\n");
        QProcess program;
        start(program, dir, {"--ignored", "other.txt"}); // arguments change nothing
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Saved again: in order, with CR LF line ends.
        QCOMPARE(fileIn(dir), QByteArray("A, \"quoted\"\r\nb\r\n"));
        QVERIFY(!QFile::exists(dir.filePath("other.txt")));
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
            const rlimit limit{8, 8};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        start(program, dir);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(errors.contains("\"mp3.txt\" was left as it was: File too large"), qPrintable(errors));
        QCOMPARE(fileIn(dir), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"mp3.txt"});
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
