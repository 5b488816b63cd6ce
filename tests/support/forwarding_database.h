// A database that hands every operation a backend must have to another one;
// tests derive from it and override only the calls they record or steer. The
// optional operations (turns, snapshots, prepared transactions) keep the
// interface's defaults unless a test forwards them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/storage/database.h"

namespace ppto::testing {

class ForwardingDatabase : public Database {
 public:
  explicit ForwardingDatabase(std::unique_ptr<Database> db) : db_(std::move(db)) {}

  bool Send(const TableRef& t, std::string_view sql) override { return db_->Send(t, sql); }
  bool Fetch(const TableRef& t) override { return db_->Fetch(t); }
  const AlteredText& LastFetchAltered() const override { return db_->LastFetchAltered(); }
  ReadStatus Get(const TableRef& t, const KeyDesc& k, int n) override { return db_->Get(t, k, n); }
  bool Insert(const TableRef& t) override { return db_->Insert(t); }
  bool DeleteCurrent(const TableRef& t) override { return db_->DeleteCurrent(t); }
  int64_t Count(const TableDef& t) override { return db_->Count(t); }
  int64_t Execute(std::string_view sql) override { return db_->Execute(sql); }
  std::vector<std::string> ColumnNames(std::string_view t) override { return db_->ColumnNames(t); }
  const DbError& LastError() const override { return db_->LastError(); }
  bool LastErrorIsDuplicate() const override { return db_->LastErrorIsDuplicate(); }
  const DbError* FatalError() const override { return db_->FatalError(); }
  bool Begin() override { return db_->Begin(); }
  bool Commit() override { return db_->Commit(); }
  bool Rollback() override { return db_->Rollback(); }
  bool InTransaction() const override { return db_->InTransaction(); }
  std::string_view Backend() const override { return db_->Backend(); }
  const SqlDialect& Dialect() const override { return db_->Dialect(); }
  bool ReadsAheadInBlocks() const override { return db_->ReadsAheadInBlocks(); }
  bool SplitsRunsOverConnections() const override { return db_->SplitsRunsOverConnections(); }
  std::string RealAsText(double v) override { return db_->RealAsText(v); }

 protected:
  Database& inner() { return *db_; }
  // Closes the connection now rather than when the object goes.
  void Close() { db_.reset(); }

 private:
  std::unique_ptr<Database> db_;
};

}  // namespace ppto::testing
