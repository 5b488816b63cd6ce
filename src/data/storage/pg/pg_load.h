// Budget loads on PostgreSQL (Database::MakeLoad and the rest).
//
// A split table (the ledger, by budget) is a table partitioned by list of
// its split column: one partition per value, named after the value
// (PartName), and a default partition (RestPartName) for the rows of values
// that have none yet. A complete run writes its rows into a plain table of
// its own (LoadName), with no index to keep up while it is filled and seen by
// no reader, from every connection of the run; it is made with a CHECK that
// its rows hold the run's value, so that attaching it needs no scan. At the
// end of the run, in the run's transaction, the load's indexes are built and
// the earlier partition of the value is dropped and the load attached in its
// place: a reader sees the earlier rows or the new ones, never both or a
// mixture, and a run that ends any other way leaves the earlier partition
// whole and, at worst, a load that the next run of the value drops.
//
// The row key of the ledger is unique per budget (its unique index holds the
// budget first): a partition is written by one run at a time, and within a
// run each connection builds its keys in a stretch of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/schema/table.h"
#include "data/storage/database.h"
#include "data/storage/pg/pg_round.h"

namespace ppto {

// Outside a transaction: gathers the planner's statistics of those of
// `tables` that have none or have changed by a tenth since they were last
// gathered (a company just imported or written by hand), so that the run's
// statements are planned on what the tables hold; the server's own
// autovacuum would do it only later. A table the connection's role may not
// analyze is skipped by the server with a warning. False (error set) when
// the statistics could not be read or gathered.
bool RefreshStatistics(PgConnection& conn, const std::vector<const TableDef*>& tables);

// "ptom_v" and the hex digits of `value` (Windows-1252, as the engine holds
// it) upper-cased, so that values that differ only by letter case name one
// partition. Codes are at most 20 characters: the name stays under the
// server's 63.
std::string PartName(const TableDef& table, std::string_view value);
// The load of `value`: PartName and "_load".
std::string LoadName(const TableDef& table, std::string_view value);

// Whether `table` is split on the server. False (error set) when that could
// not be read.
bool ReadSplit(PgConnection& conn, const TableDef& table, bool* split);

// Inside a transaction: turns a table made whole by an earlier release into
// the split layout, every row kept, a partition for each value it holds.
bool SplitWholeTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect);

// Outside a transaction, in one of its own: SplitWholeTable when the table
// is still whole, then drops a load of `value` left by an earlier run and
// makes an empty one. `had_rows`: whether `value` has rows stored now.
// With `parts` > 1 the load is itself partitioned by hash of the table's
// spread column into that many parts, each of which one connection indexes
// (IndexLoadPartTable) while the others index theirs.
bool MakeLoadTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect,
                   std::string_view value, int parts, bool* had_rows);

// Outside a transaction: builds the table's indexes on part `part` (counted
// from 0) of the load.
bool IndexLoadPartTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect,
                        const std::string& load, int part);

// Inside the run's transaction: builds the load's indexes (those declared for
// the table; on a load of parts, each part's that are already built are
// attached as they are), then drops the partition of `value` and its rows in
// the default partition, and attaches the load in their place.
bool SwitchInLoadTable(PgConnection& conn, const TableDef& table, const SqlDialect& dialect,
                       std::string_view value, const std::string& load,
                       Database::LoadTimes* times);

// Outside a transaction: drops the load `load` if it is there.
bool DropLoadTable(PgConnection& conn, const std::string& load);

}  // namespace ppto
