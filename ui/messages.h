#pragma once

#include "listsession.h"

#include <QString>

// The window's longer texts, each right for one and for many.

// What a start brought back of windows on the list that ended without saving.
QString RecoveredMessage(const ListSession::Opened &opened);
