// The server's database: its address, and one Qt SQL connection per thread.
// A QSqlDatabase belongs to the thread that opened it and gRPC runs handlers
// on a pool of threads, so every thread opens its own named connection on
// first use and drops it when the thread ends.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <atomic>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace qfx::server {

enum class Dialect { SQLite, PostgreSQL };

struct DbConfig {
  Dialect dialect = Dialect::SQLite;
  QString path;  // SQLite file
  QString host, user, password, name, options;
  int port = 5432;
  // SQLite: how long a writer waits for another writer before giving up.
  int sqliteBusyTimeoutMs = 30000;
  // PostgreSQL: how long a transaction of a server that stopped answering
  // (frozen, cut off) may keep its locks (see lost_client_bounds.h).
  int lostClientHoldMs = 20000;
  // SQLite: the most pages the file may grow to (PRAGMA max_page_count); 0
  // leaves SQLite's own limit. Lets a test fill the "disk" at a chosen size.
  int64_t sqliteMaxPageCount = 0;

  // "sqlite:/path/file.db", a bare file path, or
  // "postgresql://user:pass@host:port/dbname?sslmode=require&connect_timeout=5".
  static Result<DbConfig> parse(const std::string& url);
  // For logs and messages: never holds the password.
  std::string describe() const;
};

// The URL with any password in it replaced by "***", for messages and logs.
std::string redactedUrl(const std::string& url);

class Database {
 public:
  explicit Database(DbConfig config);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const DbConfig& config() const { return config_; }
  Dialect dialect() const { return config_.dialect; }
  bool isSQLite() const { return config_.dialect == Dialect::SQLite; }

  // The calling thread's connection, opened (and prepared) on first use.
  Result<QSqlDatabase> connection();
  // Closes the calling thread's connection and makes every other thread
  // reopen its own on next use; called after an error that may have left the
  // connections unusable (database restarted, network cut).
  void discardConnection();

 private:
  Result<QSqlDatabase> open(const QString& connectionName);
  Status prepareSession(QSqlDatabase& db);

  DbConfig config_;
  uint64_t id_;
  std::atomic<uint64_t> opened_{0};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace qfx::server
