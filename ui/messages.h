#pragma once

#include "listsession.h"

#include <QString>

// The window's longer texts, each right for one and for many.

// The list file's path on lines of its own for a message box, each no wider
// than the box's text runs, broken only after a "/": a name is never broken
// where it fits on a line.
QString PathLines(const QString &path);
// A reason that begins a line, with a capital.
QString Sentence(QString reason);

// What a start brought back of windows on the list that ended without saving.
QString RecoveredMessage(const ListSession::Opened &opened);
// Where changes made to a list whose folder is gone are kept, and how to get them back.
QString LostMessage(const ListSession::Opened::Lost &lost);
// "1 title added", "2 titles deleted", "1 title added and 2 deleted".
QString ChangesText(int added, int deleted);
// Which conflict copies that sync engines left were taken in, and what they added.
QString CopiesMessage(const QList<ListSession::CopyTaken> &copies);
