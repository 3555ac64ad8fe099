#pragma once

#include "twcsynclib.h"

#include <QString>
#include <QStringList>

namespace TWC::WordList {

// A random number from 0 to bound - 1 out of OpenSSL's secure generator; -1 when the
// generator fails, so that no mnemonic is made from unset bytes.
TWC_SYNC_EXPORT int getRandomNumber(int bound);

// The whole table, in the standard's order.
TWC_SYNC_EXPORT QStringList getWordList();

// `count` distinct words of the English mnemonic word list, in the order drawn. Empty when
// the random generator fails.
TWC_SYNC_EXPORT QStringList getRandomWords(int count);

// The words joined with nothing between them.
TWC_SYNC_EXPORT QString getUnifiedString(const QStringList &words);

} // namespace TWC::WordList
