#pragma once

#include "listfile.h"

#include <QFile>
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
