#pragma once

#include "entrylist.h"

#include <QByteArray>
#include <QList>

#include <optional>

// Turns the bytes of a list file into lines of UTF-8 text: which encoding the
// bytes are in (UTF-8, UTF-16 after a byte-order mark, Windows-1252 mixed into
// UTF-8), and where each line begins and ends.
namespace TextLines {

// The bytes' text as well-formed UTF-8, or nothing where they are not text.
// Where all of it after a byte-order mark is UTF-16, UTF-16; otherwise UTF-8,
// and a list edited by an old program and a new one mixes Windows-1252 bytes
// with it: each well-formed UTF-8 sequence is read as UTF-8, every other byte
// as Windows-1252.
std::optional<QByteArray> Utf8Text(QByteArray bytes);

// Where the first `most` lines from `from` on lie: lines end at CR LF, lone LF
// and lone CR; a last line without a line end counts.
QList<EntryList::Line> Split(const QByteArray &text, qsizetype from, qsizetype most);

} // namespace TextLines
