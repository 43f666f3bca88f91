#pragma once

#include "listsession.h"

#include <QString>

// The window's longer texts, each right for one and for many.

// What a start brought back of windows on the list that ended without saving.
QString RecoveredMessage(const ListSession::Opened &opened);
// "1 title added", "2 titles deleted", "1 title added and 2 deleted".
QString ChangesText(int added, int deleted);
