#pragma once

#include "listfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The bytes of the list file in the current directory.
inline QByteArray fileBytes()
{
    QFile file(ListFile::FileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

inline void writeFile(const QByteArray &bytes)
{
    QFile file(ListFile::FileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A fresh temporary folder as the working directory, for as long as it lives:
// the list file is always "mp3.txt" in the working directory.
struct WorkingFolder
{
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    QByteArray previousState = qgetenv("XDG_STATE_HOME");

    // Journals go into the folder too, not into the user's own state folder.
    WorkingFolder()
    {
        QDir::setCurrent(dir.path());
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome()));
    }
    ~WorkingFolder()
    {
        QDir::setCurrent(previous);
        qputenv("XDG_STATE_HOME", previousState);
    }
    QString stateHome() const { return dir.filePath(QStringLiteral(".state")); }
    QString journalFolder() const { return stateHome() + QStringLiteral("/songrove"); }
    bool isValid() const { return dir.isValid() && QDir::currentPath() == QDir(dir.path()).canonicalPath(); }
};
