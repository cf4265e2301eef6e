// SQL lookups on the host's shared database.
//
// A query keeps one text per database kind (generic, Oracle, SQL Server,
// InterBase) and runs the one of the connected kind; SQLite and PostgreSQL run
// the generic text verbatim (the connection registers NVL on SQLite, the
// schema installs it on PostgreSQL). Parameters are named (":P_CDFILIAL"),
// may be null, and always reach the database as bound values.
#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "dataset.h"

namespace hostkit {

enum class DatabaseKind { Generic, Oracle, SQLServer, InterBase };

// The host's shared database connection.
struct DatabaseSettings {
  QString url;  // "sqlite:/path/file.db" or "postgresql://user:password@host:port/name"
};
// Opens (or reopens) the host's connection; an error value on failure.
std::optional<QString> openHostDatabase(const DatabaseSettings& settings);
QSqlDatabase hostDatabase();
void closeHostDatabase();
// Registers NVL (and NVLSTR) on a SQLite connection opened through Qt.
bool registerSqliteFunctions(QSqlDatabase& db);
// Opens a Qt connection named `connectionName` from a URL like the above.
std::optional<QString> openDatabaseUrl(const QString& url, const QString& connectionName);

class TParam {
 public:
  QString Name;
  QVariant Value;  // invalid or null: SQL NULL
  void SetAsString(const QString& v) { Value = v; }
  void SetAsDate(double v);
  void SetAsDateTime(double v) { SetAsDate(v); }
  void Clear() { Value = QVariant(); }
  bool IsNull() const { return !Value.isValid() || Value.isNull(); }
};

class TADOIBQuery : public TDataSet {
  Q_OBJECT
 public:
  explicit TADOIBQuery(QObject* parent = nullptr, const QString& name = {});

  // Query texts; the lines are joined with line breaks.
  void SetSQL(const QStringList& lines) { setText(DatabaseKind::Generic, lines); }
  void setText(DatabaseKind kind, const QStringList& lines);
  QString text(DatabaseKind kind) const;
  QStringList paramNames() const;  // in order of first appearance

  TParam& ParamByName(const QString& name);
  bool hasParam(const QString& name) const;

  // Opens: runs the text of the connected database kind and loads its rows.
  // Throws EDatabaseError with a readable message on failure.
  void Open() override;
  std::optional<QString> tryOpen();
  TDataSet* Query() { return this; }

  // Which text runs on `db`.
  static DatabaseKind kindOf(const QSqlDatabase& db);
  void setDatabase(const QString& connectionName) { connection_ = connectionName; }

 private:
  QMap<DatabaseKind, QString> texts_;
  QMap<QString, TParam> params_;  // upper-case name
  QString connection_;
};

// Splits a statement with ":NAME" parameters into one with "?" placeholders
// and the ordered list of names (a name used twice appears twice). Quoted
// text and "::" casts are left alone.
struct PositionalSql {
  QString sql;
  QStringList names;
};
PositionalSql toPositional(const QString& sql);

}  // namespace hostkit
