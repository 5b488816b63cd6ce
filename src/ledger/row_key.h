// PTOM.CONSECUTIVO: the row key of the ledger. It carries no budget data; it
// only has to be unique within its budget (the ledger's unique key is the
// budget and the row key), also against rows the other connections of the
// same run write at the same time.
#pragma once

#include <string>
#include <vector>

#include "data/values/day.h"
#include "data/state/session.h"

namespace ppto {

// The key of the first row written in the hundredth of a second `t`: the date
// as YYYYMMDD followed by the time of day (hundredths since midnight plus one)
// without leading zeros, e.g. 202403053600001 for 5 March 2024 10:00:00.00.
std::string KeyPrefix(Timestamp t);

// The next row key of this session. The first key of a hundredth is its
// prefix; further keys in the same hundredth are the prefix, "-" and a
// sequence number (202403053600001-1, -2, ...), so a burst of rows never waits
// for the clock. When the sequence would no longer fit the 20 characters of
// the column, the keys move on to the following hundredth; the keys of one
// session never repeat, even when the clock stands still or goes back.
std::string NextPtomKey(Session& s);

// Gives `owner` and each of `helpers` (sessions that write one run together,
// each on its own connection) a different stretch of the key sequence (the
// owner the first, helper i the (i+1)-th), so that no two of them build the
// same key: a key taken by another's open transaction would only be found
// when that one ends. Runs of one budget take turns, so no other writer
// builds keys of the same budget at the same time.
void SpreadKeyStretches(Session& owner, const std::vector<Session*>& helpers);

// Inserts the PTOM buffer under a fresh key. A key already taken (by another
// process) is retried with the next one; any other refusal is reported once
// through the SQL error report (`statement` receives the text reported) and
// not retried. Returns true when the row was added.
bool InsertPtomRow(Session& s, bool trace, std::string& statement);

}  // namespace ppto
