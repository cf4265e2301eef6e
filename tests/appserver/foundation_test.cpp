// Building blocks of the application server: list texts, wire dates,
// database addresses, the migration step, and the client's generic query
// texts running verbatim on both databases.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <cmath>
#include <map>
#include <set>

#include "common/list_text.h"
#include "common/wire_date.h"
#include "db/migrations.h"
#include "db/postgres_rows.h"
#include "db/sql.h"
#include "db/sqlite_rows.h"
#include "domain/checks.h"
#include "domain/posting_engine.h"
#include "domain/selection.h"
#include "harness.h"
#include "methods/arguments.h"
#include "methods/dispatcher.h"

using namespace qfx;
using namespace qfx::test;
using server::ListText;
namespace wiredate = server::wiredate;

TEST(ListText, AnswersExactlyTheUnderscoreSubstringTest) {
  const ListText list("_0001001__0001002__C'; DROP TABLE VENDA;--_");
  EXPECT_TRUE(list.contains("0001001"));
  EXPECT_TRUE(list.contains("0001002"));
  EXPECT_TRUE(list.contains("C'; DROP TABLE VENDA;--"));
  EXPECT_FALSE(list.contains("0001"));      // a piece of a key is no key
  EXPECT_FALSE(list.contains("00010010"));  // nor is a longer one
  EXPECT_FALSE(list.contains("0001003"));

  // keys holding underscores are searched as written
  const ListText underscored("_A_B__C_");
  EXPECT_TRUE(underscored.contains("A_B"));
  EXPECT_TRUE(underscored.contains("B"));  // "_B_" occurs in "_A_B__C_"
  EXPECT_FALSE(underscored.contains("A_C"));

  EXPECT_FALSE(ListText("").contains("0001"));
  EXPECT_TRUE(ListText("_x__").contains(""));  // "__" occurs: the empty key is in
}

TEST(WireDates, CountDaysFrom30December1899WithTheTimeAsFraction) {
  EXPECT_EQ(wiredate::toDate(0), QDate(1899, 12, 30));
  EXPECT_EQ(wiredate::toDate(45361), QDate(2024, 3, 10));
  EXPECT_EQ(wiredate::fromDate(QDate(2024, 3, 10)), 45361.0);
  EXPECT_EQ(wiredate::toDate(-363), QDate(1899, 1, 1));  // the earlier-sales check's "no start date"
  EXPECT_EQ(wiredate::toDateTime(45361.75), QDateTime(QDate(2024, 3, 10), QTime(18, 0)));
  EXPECT_EQ(wiredate::toDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
  EXPECT_DOUBLE_EQ(wiredate::fromDateTime(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);
  EXPECT_DOUBLE_EQ(*wiredate::fromDatabase(QVariant(QStringLiteral("2024-03-10 18:00:00"))), 45361.75);
  EXPECT_DOUBLE_EQ(*wiredate::fromDatabase(QVariant(QStringLiteral("2024-03-10"))), 45361.0);
  EXPECT_DOUBLE_EQ(*wiredate::fromDatabase(QVariant(QDate(2024, 3, 10))), 45361.0);
  EXPECT_DOUBLE_EQ(*wiredate::fromDatabase(QVariant(QDateTime(QDate(2024, 3, 10), QTime(6, 0)))), 45361.25);
  EXPECT_FALSE(wiredate::fromDatabase(QVariant(QStringLiteral("10/03/2024"))).has_value());
  EXPECT_FALSE(wiredate::fromDatabase(QVariant()).has_value());
  // the database's own text reads as the same text through a QVariant does
  for (const char* text :
       {"2024-03-10 18:00:00", "2024-03-10", " 2024-03-10 ", "2024-03-10T06:00:00", "2024-03-10 09:05:07.25",
        "1899-12-29 06:00:00", "10/03/2024", "", "2024-13-01", "2024-03-10 24:00:00", "2024-03-10 18:00", "2024-03-1x"})
    EXPECT_EQ(wiredate::fromDatabaseText(text), wiredate::fromDatabase(QVariant(QString::fromLatin1(text)))) << text;
  EXPECT_DOUBLE_EQ(*wiredate::fromDatabaseText("1899-12-29 06:00:00"), -1.25);
  EXPECT_FALSE(wiredate::fromDatabaseText("2024-02-30").has_value());
  EXPECT_FALSE(wiredate::isValidWireDate(std::nan("")));
  EXPECT_FALSE(wiredate::isValidWireDate(1e12));
  EXPECT_TRUE(wiredate::isValidWireDate(-363));
}

TEST(DatabaseAddress, ParsesSqliteAndPostgresUrlsAndNeverShowsThePassword) {
  auto file = server::DbConfig::parse("sqlite:/var/lib/qfx/demo.db");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->dialect, server::Dialect::SQLite);
  EXPECT_EQ(file->path, QStringLiteral("/var/lib/qfx/demo.db"));
  EXPECT_EQ(server::DbConfig::parse("demo.db")->path, QStringLiteral("demo.db"));
  EXPECT_EQ(server::DbConfig::parse("sqlite:///tmp/x.db")->path, QStringLiteral("/tmp/x.db"));

  auto pg = server::DbConfig::parse("postgresql://qfx:p%40ss@db.example:6543/vendas?sslmode=require");
  ASSERT_TRUE(pg.ok()) << pg.error().message;
  EXPECT_EQ(pg->dialect, server::Dialect::PostgreSQL);
  EXPECT_EQ(pg->user, QStringLiteral("qfx"));
  EXPECT_EQ(pg->password, QStringLiteral("p@ss"));
  EXPECT_EQ(pg->host, QStringLiteral("db.example"));
  EXPECT_EQ(pg->port, 6543);
  EXPECT_EQ(pg->name, QStringLiteral("vendas"));
  EXPECT_TRUE(pg->options.contains(QStringLiteral("sslmode=require")));
  EXPECT_EQ(pg->describe().find("p@ss"), std::string::npos);
  EXPECT_EQ(pg->describe(), "postgresql://qfx@db.example:6543/vendas");

  EXPECT_FALSE(server::DbConfig::parse("mysql://x/y").ok());
  EXPECT_FALSE(server::DbConfig::parse("postgresql://host:5432/").ok());
  EXPECT_FALSE(server::DbConfig::parse("postgresql://host/db?options=a;b").ok());
  EXPECT_FALSE(server::DbConfig::parse("sqlite:").ok());
}

TEST(MigrationScripts, SplitAtStatementEndsKeepingFunctionAndTriggerBodiesWhole) {
  const QString script = QStringLiteral(
      "-- comment\n"
      "CREATE TABLE A (X INTEGER);\n\n"
      "CREATE FUNCTION F() RETURNS trigger AS $$\nBEGIN\n  RETURN NEW;\nEND\n$$ LANGUAGE plpgsql;\n"
      "CREATE TRIGGER T BEFORE UPDATE ON A\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND;\n"
      "CREATE INDEX I ON A (X);\n");
  const QStringList statements = server::migrations::splitStatements(script);
  ASSERT_EQ(statements.size(), 4) << statements.join(QStringLiteral("\n---\n")).toStdString();
  EXPECT_TRUE(statements[1].contains(QStringLiteral("RETURN NEW;")));
  EXPECT_TRUE(statements[2].contains(QStringLiteral("SELECT 2;")));
  EXPECT_TRUE(statements[2].endsWith(QStringLiteral("END")));
  EXPECT_EQ(statements[3], QStringLiteral("CREATE INDEX I ON A (X)"));
}

// Reads by key skip the hand-over to a database worker on SQLite only; on
// PostgreSQL every call goes through the workers that bound the connections,
// and the same reads send their session check along with their statement.
TEST(Dispatcher, OnSQLiteTheReadsByKeyAreAnsweredWhereTheyArriveOnPostgreSQLWithTheirSessionCheck) {
  const server::Dispatcher object = server::makeConsolidationObject();
  std::set<std::string> inPlace, along;
  for (const auto& method : object.methods()) {
    if (object.answersInPlace(method.name, server::Dialect::SQLite)) inPlace.insert(method.name);
    if (object.checksSessionAlong(method.name, server::Dialect::PostgreSQL)) along.insert(method.name);
    EXPECT_FALSE(object.answersInPlace(method.name, server::Dialect::PostgreSQL)) << method.name;
    EXPECT_FALSE(object.checksSessionAlong(method.name, server::Dialect::SQLite)) << method.name;
  }
  EXPECT_EQ(inPlace, (std::set<std::string>{"GetParamFilial", "GetSoma", "GetReducaoZ"}));
  EXPECT_EQ(along, inPlace);
  EXPECT_TRUE(object.answersInPlace("getreducaoz", server::Dialect::SQLite)) << "names compare ignoring case";
  EXPECT_FALSE(object.answersInPlace("NaoExiste", server::Dialect::SQLite));
}

TEST(ArgumentCheck, NamesTheMethodThePositionAndWhatWasExpected) {
  using server::ArgKind;
  server::WireArguments args;
  *args.Add() = text("0001");
  *args.Add() = text("x");
  auto wrongCount = server::checkArguments("GetReducaoZ", {ArgKind::Text, ArgKind::Text, ArgKind::Date}, args);
  ASSERT_FALSE(wrongCount.ok());
  EXPECT_EQ(wrongCount.error().message, "GetReducaoZ espera 3 argumentos e recebeu 2");
  auto wrongKind = server::checkArguments("GetSoma", {ArgKind::Text, ArgKind::Date}, args);
  ASSERT_FALSE(wrongKind.ok());
  EXPECT_EQ(wrongKind.error().message, "GetSoma: argumento 2 deve ser data, recebido texto");
  *args.Mutable(1) = dateValue(std::nan(""));
  auto badDate = server::checkArguments("GetSoma", {ArgKind::Text, ArgKind::Date}, args);
  ASSERT_FALSE(badDate.ok());
  EXPECT_EQ(badDate.error().message, "GetSoma: argumento 2 não é uma data válida");
  *args.Mutable(1) = dateValue(45361);
  EXPECT_TRUE(server::checkArguments("GetSoma", {ArgKind::Text, ArgKind::Date}, args).ok());
}

class SchemaTest : public ::testing::TestWithParam<Backend> {};

// A version numbered below one already applied (work landed out of order)
// is applied when the server that knows it starts.
TEST(SchemaOrder, AVersionBelowTheHighestAppliedIsStillApplied) {
  TestDatabase testDb(Backend::SQLite);
  server::Database database(*server::DbConfig::parse(testDb.url()));
  ASSERT_TRUE(server::migrations::migrate(database).ok());
  auto db = database.connection();
  ASSERT_TRUE(db.ok());
  // the database as a server without version 7 left it
  for (const char* undo :
       {"DROP INDEX LANCESTQ_VENDA", "DROP TABLE ESTORNOLANCESTQ", "ALTER TABLE LANCTONF DROP COLUMN IDESTORNADO",
        "DELETE FROM QFXVERSAOESQUEMA WHERE NRVERSAO = 7"})
    exec(*db, QString::fromLatin1(undo));
  auto again = server::migrations::migrate(database);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(scalar(*db, QStringLiteral("SELECT COUNT(*) FROM QFXVERSAOESQUEMA WHERE NRVERSAO = 7")), "1");
  EXPECT_EQ(scalar(*db, QStringLiteral("SELECT COUNT(*) FROM ESTORNOLANCESTQ")), "0");
  EXPECT_EQ(scalar(*db, QStringLiteral("SELECT COUNT(IDESTORNADO) FROM LANCTONF")), "0");
}

TEST_P(SchemaTest, MigrationCreatesTheSchemaOnceAndIsIdempotent) {
  QFX_REQUIRE_BACKEND(GetParam());
  TestDatabase testDb(GetParam());
  auto config = server::DbConfig::parse(testDb.url());
  ASSERT_TRUE(config.ok());
  server::Database database(*config);
  EXPECT_EQ(*server::migrations::currentVersion(database), 0);
  auto first = server::migrations::migrate(database);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, server::migrations::latestVersion());
  auto db = database.connection();
  ASSERT_TRUE(db.ok());
  const std::string applied = scalar(*db, QStringLiteral("SELECT COUNT(*) FROM QFXVERSAOESQUEMA"));
  auto again = server::migrations::migrate(database);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, *first);
  // each version once (the numbers may leave gaps), none again
  EXPECT_EQ(scalar(*db, QStringLiteral("SELECT MAX(NRVERSAO) FROM QFXVERSAOESQUEMA")),
            std::to_string(server::migrations::latestVersion()));
  EXPECT_EQ(scalar(*db, QStringLiteral("SELECT COUNT(DISTINCT NRVERSAO) FROM QFXVERSAOESQUEMA")), applied);
  EXPECT_EQ(scalar(*db, QStringLiteral("SELECT COUNT(*) FROM QFXVERSAOESQUEMA")), applied);
  // every version this server knows, those numbered below the newest included
  EXPECT_EQ(applied, std::to_string(server::migrations::versionCount()));

  // the Z check's sum of one register-day seeks its sales by register and
  // day; the lists still start from the period's sales, the Z check's from its
  // pending items (no statistics yet: the planner must not be left to walk
  // every item of the branch, or every day of the store)
  const bool sqlite = GetParam() == Backend::SQLite;
  EXPECT_EQ(scalar(*db, sqlite ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'VENDA_CAIXA_DIA'")
                               : QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'venda_caixa_dia'")),
            "1");
  if (sqlite) {
    const auto plan = [&](const server::SaleFilter& filter, server::ItemDetail detail) {
      QSqlQuery q(*db);
      EXPECT_TRUE(q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + server::saleSelectionText(*db, filter, detail)))
          << q.lastError().text().toStdString();
      for (const QString& v : {filter.branch, filter.store, QStringLiteral("2024-03-10"), QStringLiteral("2024-03-10")})
        q.addBindValue(v);
      if (filter.cashRegister) q.addBindValue(*filter.cashRegister);
      EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
      QString steps;
      while (q.next()) steps += q.value(3).toString() + QStringLiteral(" | ");
      return steps.toStdString();
    };
    server::SaleFilter list;
    list.branch = QStringLiteral("0001");
    list.store = QStringLiteral("01");
    list.first = list.last = QDate(2024, 3, 10);
    list.pendingOnly = false;
    server::SaleFilter registerDays = list;  // the Z check's list: pending items only
    registerDays.workOnly = true;
    for (auto [filter, detail] :
         {std::pair{list, server::ItemDetail::Full}, std::pair{list, server::ItemDetail::Posting},
          std::pair{registerDays, server::ItemDetail::Amounts}}) {
      const std::string steps = plan(filter, detail);
      EXPECT_EQ(steps.rfind("SEARCH V USING INDEX VENDA_LOJA_DIA", 0), 0u) << steps;
      if (filter.workOnly) {
        EXPECT_NE(steps.find("ITVENDA_PENDENTE"), std::string::npos) << steps;
      }
    }
    // a fixed text's plan, its "?" given `value`
    const auto planOfText = [&](const std::string& text, const char* value) {
      QSqlQuery q(*db);
      EXPECT_TRUE(q.exec(QStringLiteral("EXPLAIN QUERY PLAN ") +
                         QString::fromStdString(text).replace(QLatin1Char('?'), QLatin1String(value))))
          << q.lastError().text().toStdString();
      QString steps;
      while (q.next()) steps += q.value(3).toString() + QStringLiteral(" | ");
      return steps;
    };
    // the register-day's sum reads the two indexes kept for it and no table
    const QString sumSteps = planOfText(server::checks::registerDayItemsText(true), "'x'");
    EXPECT_TRUE(sumSteps.contains(QStringLiteral("SEARCH V USING COVERING INDEX VENDA_CAIXA_DIA")) &&
                sumSteps.contains(QStringLiteral("SEARCH I USING COVERING INDEX ITVENDA_VALOR")))
        << sumSteps.toStdString();

    // the posting run's stamp reads its pairs once and finds each item by its
    // ROWID (the other way round it would walk the table once per pair)
    const QString stampSteps = planOfText(server::posting::sqliteStampText(), "'[[1,0]]'");
    EXPECT_TRUE(stampSteps.contains(QStringLiteral("SCAN K")) &&
                stampSteps.contains(QStringLiteral("SEARCH ITVENDA USING INTEGER PRIMARY KEY (rowid=?)")))
        << stampSteps.toStdString();
  }

  // a database from a newer server is refused, not damaged
  exec(*db, QStringLiteral("INSERT INTO QFXVERSAOESQUEMA (NRVERSAO, DTAPLICACAO) VALUES (999, 'x')"));
  auto newer = server::migrations::migrate(database);
  ASSERT_FALSE(newer.ok());
  EXPECT_NE(newer.error().message.find("999"), std::string::npos);
}

TEST_P(SchemaTest, ClientQueryTextsRunVerbatimWithNvlAndInstr) {
  QFX_REQUIRE_BACKEND(GetParam());
  TestDatabase testDb(GetParam());
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  loadFixture(db);
  auto run = [&](const QString& text, const std::vector<std::pair<QString, QVariant>>& params) {
    QSqlQuery q(db);
    EXPECT_TRUE(q.prepare(text)) << q.lastError().text().toStdString();
    for (const auto& [name, value] : params) q.bindValue(name, value);
    EXPECT_TRUE(q.exec()) << text.toStdString() << ": " << q.lastError().text().toStdString();
    std::vector<std::string> firstColumn;
    while (q.next()) firstColumn.push_back(q.value(0).toString().toStdString());
    return firstColumn;
  };
  const QVariant null(QMetaType::fromType<QString>());
  const QString filial = QStringLiteral(
      "SELECT FI.CDFILIAL, FI.NMFILIAL, FI.CDEMPRESA, FI.CDINSCESTA, EM.NMEMPRESA, EM.NMRAZSOCEMPR, FI.CDSERIE, "
      "FI.CDINSCMUNI FROM FILIAL FI, EMPRESA EM WHERE (FI.CDFILIAL = NVL(:P_CDFILIAL,FI.CDFILIAL)) AND (FI.CDEMPRESA "
      "= EM.CDEMPRESA) ORDER BY FI.CDFILIAL");
  EXPECT_EQ(run(filial, {{":P_CDFILIAL", null}}), (std::vector<std::string>{"0001", "0002", "0003"}));
  EXPECT_EQ(run(filial, {{":P_CDFILIAL", "0002"}}), (std::vector<std::string>{"0002"}));
  const QString loja = QStringLiteral(
      "SELECT CDLOJA, NMLOJA, CDALMOXARIFE, CDLOCALESTOQ, CDTIPOOPER FROM LOJA WHERE (CDFILIAL = :P_CDFILIAL) AND "
      "(CDLOJA = NVL(:P_CDLOJA, CDLOJA)) ORDER BY CDLOJA");
  EXPECT_EQ(run(loja, {{":P_CDFILIAL", "0001"}, {":P_CDLOJA", null}}), (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(run(loja, {{":P_CDFILIAL", "0001"}, {":P_CDLOJA", "02"}}), (std::vector<std::string>{"02"}));
  const QString caixa = QStringLiteral(
      "SELECT\n   CDCAIXA, NMCAIXA,\n   CDFILIAL||CDCAIXA AS CODIGO\nFROM\n   CAIXA\nWHERE\n   (CDFILIAL = "
      ":P_CDFILIAL) AND\n   (CDLOJA   = :P_CDLOJA)\nORDER BY\n   CDCAIXA");
  EXPECT_EQ(run(caixa, {{":P_CDFILIAL", "0001"}, {":P_CDLOJA", "01"}}), (std::vector<std::string>{"001", "002"}));
  const QString valCli = QStringLiteral(
      "SELECT\n  CDCLIENTE, NRINSJURCLIE, \n  IDTPIJURCLIE, NMRAZSOCCLIE\nFROM\n  CLIENTE\nWHERE\n  "
      "UPPER(NMRAZSOCCLIE) = UPPER(:P_CLIENTE)\nORDER BY\n  NMRAZSOCCLIE");
  EXPECT_EQ(run(valCli, {{":P_CLIENTE", "acme ltda"}}), (std::vector<std::string>{"C1"}));
  const QString centro = QStringLiteral(
      "SELECT\n  CC.CDCLIENTE||CC.CDCCUSCLIE AS CHAVE, CC.CDCCUSCLIE, CC.NMCCUSCLIE, CL.NRINSJURCLIE, "
      "CL.IDTPIJURCLIE\nFROM\n  CCUSCLIE CC, CLIENTE CL\nWHERE\n  ((INSTR(:P_CDCLIENTE, CL.CDCLIENTE) > 0) OR "
      "(:P_TCDCLIENTE = 'T') OR (UPPER(NMRAZSOCCLIE) BETWEEN UPPER(:P_CLIENTEINI) AND UPPER(:P_CLIENTEFIN))) AND\n  "
      "(CC.CDCLIENTE = CL.CDCLIENTE)\nORDER BY\n  CL.NRINSJURCLIE, CC.CDCCUSCLIE");
  EXPECT_EQ(
      run(centro, {{":P_CDCLIENTE", "_C1_"}, {":P_TCDCLIENTE", ""}, {":P_CLIENTEINI", ""}, {":P_CLIENTEFIN", ""}}),
      (std::vector<std::string>{"C1CC1", "C1CC2"}));
  EXPECT_TRUE(
      run(centro, {{":P_CDCLIENTE", "_C2_"}, {":P_TCDCLIENTE", "N"}, {":P_CLIENTEINI", "Z"}, {":P_CLIENTEFIN", "Z"}})
          .empty());
  EXPECT_EQ(run(QStringLiteral("SELECT\n   CDTIPOCONS, NMTIPOCONS\nFROM\n   TIPOCONS\nORDER BY CDTIPOCONS"), {}),
            (std::vector<std::string>{"01", "02"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SchemaTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), BackendName());

// The C-library reader on SQLite: a kept statement serves the next run of its
// text with new bindings, holds no read snapshot once its rows end (even
// abandoned half-read), is never shared by two live readers, and lets the
// connection close; its cells read as QSqlQuery reads them.
TEST(SqliteReader, KeptStatementsRebindReleaseTheirSnapshotAndLetTheConnectionClose) {
  QFX_REQUIRE_BACKEND(Backend::SQLite);
  TestDatabase testDb(Backend::SQLite);
  auto config = server::DbConfig::parse(testDb.url());
  ASSERT_TRUE(config.ok());
  const auto openRaw = [&](const QString& name) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(config->path);
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    return db;
  };
  {
    QSqlDatabase reader = openRaw(QStringLiteral("kept-reader"));
    QSqlDatabase writer = openRaw(QStringLiteral("kept-writer"));
    exec(reader, QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(reader, QStringLiteral("CREATE TABLE T (K TEXT, N INTEGER, R REAL, S TEXT, B BLOB)"));
    exec(reader, QStringLiteral("INSERT INTO T VALUES ('a', 1, 2.5, 'ção', X'00FF'), ('a', 2, NULL, NULL, NULL), "
                                "('b', 3, 100.0, '', X'')"));
    const std::string text = "SELECT N FROM T WHERE K = ? ORDER BY N";
    const auto numbers = [&](const std::string& key) {
      std::vector<std::string> found;
      auto rows = server::sql::SqliteRows::run(reader, text, {key}, server::sql::Reuse::Kept);
      EXPECT_TRUE(rows.ok());
      while (rows.ok() && *rows->next()) found.emplace_back(rows->text(0));
      return found;
    };
    EXPECT_EQ(numbers("a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(numbers("b"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(numbers("c"), std::vector<std::string>{});

    // abandoned after one row: the snapshot goes with it, so a checkpoint
    // that needs every reader gone succeeds and a new row is seen
    {
      auto rows = server::sql::SqliteRows::run(reader, text, {std::string("a")}, server::sql::Reuse::Kept);
      ASSERT_TRUE(rows.ok());
      ASSERT_TRUE(*rows->next());

      // meanwhile the same text again: its own statement, its own rows
      EXPECT_EQ(numbers("a"), (std::vector<std::string>{"1", "2"}));
      EXPECT_EQ(rows->text(0), "1");
    }
    exec(writer, QStringLiteral("INSERT INTO T VALUES ('a', 4, NULL, NULL, NULL)"));
    exec(writer, QStringLiteral("PRAGMA busy_timeout=0"));
    EXPECT_EQ(scalar(writer, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")), "0");  // 0: not busy
    EXPECT_EQ(numbers("a"), (std::vector<std::string>{"1", "2", "4"}));

    // every kind of cell as QSqlQuery gives it
    {
      QSqlQuery q(reader);
      ASSERT_TRUE(q.exec(QStringLiteral("SELECT K, N, R, S, B FROM T ORDER BY N")));
      auto rows =
          server::sql::SqliteRows::run(reader, "SELECT K, N, R, S, B FROM T ORDER BY N", {}, server::sql::Reuse::Kept);
      ASSERT_TRUE(rows.ok());
      int count = 0;
      while (q.next()) {
        ASSERT_TRUE(*rows->next());
        for (int c = 0; c < 5; ++c) {
          const QVariant ours = rows->value(c);
          const QVariant qt = q.value(c);
          EXPECT_EQ(ours.metaType(), qt.metaType()) << "row " << count << " column " << c;
          EXPECT_EQ(ours.isNull(), qt.isNull()) << "row " << count << " column " << c;
          EXPECT_EQ(ours, qt) << "row " << count << " column " << c;
        }
        ++count;
      }
      EXPECT_FALSE(*rows->next());
      EXPECT_EQ(count, 4);
    }

    // SQLite refuses to close a connection with statements left: the kept
    // ones are dropped first
    server::sql::dropKeptStatements(reader);
    reader.close();
    EXPECT_FALSE(reader.lastError().isValid()) << reader.lastError().text().toStdString();
    writer.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("kept-reader"));
  QSqlDatabase::removeDatabase(QStringLiteral("kept-writer"));
}

// The posting run reads its items with the C library on SQLite: every field
// must come out as the Qt reader gives it, nulls included, and the posting
// read must hold the same items with the fields the run uses.
class SaleItemReaders : public ::testing::TestWithParam<Backend> {};

// The sale's moment as the run reads it: the readers may hand it over as a
// date-time or as its text.
QString moment(const QVariant& entered) {
  const auto m = server::wiredate::fromDatabase(entered);
  return m ? QString::number(*m, 'f', 6) : QStringLiteral("<damaged>");
}

TEST_P(SaleItemReaders, CellsReadAsTheQtReaderReadsThemOrderedOrNot) {
  QFX_REQUIRE_BACKEND(GetParam());
  TestDatabase testDb(GetParam());
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  loadFixture(db);
  server::SaleFilter filter;
  filter.branch = QStringLiteral("0001");
  filter.store = QStringLiteral("01");
  filter.first = QDate(2024, 3, 1);
  filter.last = QDate(2024, 3, 31);
  filter.pendingOnly = false;
  const auto describe = [](const server::SaleItem& s) {
    QStringList f{s.branch,
                  s.sale,
                  s.store,
                  s.cashRegister,
                  s.day.toString(Qt::ISODate),
                  moment(s.entered),
                  s.receipt,
                  s.customer,
                  s.costCentre,
                  s.consumptionType,
                  s.consumerName,
                  s.situation,
                  s.paymentType,
                  s.printType,
                  s.item,
                  s.product,
                  QString::number(s.quantity),
                  QString::number(s.unitPrice),
                  QString::number(s.discount)};
    for (const QVariant& v :
         {s.stockBranch, s.stockPosting, s.noteBranch, s.notePosting, s.productName, s.productTree, s.customerName})
      f << (v.isNull() ? QStringLiteral("<null>") : v.toString());
    f << s.stockProduct << QString::number(s.productKnown) << QString::number(s.productActive)
      << QString::number(s.productControlsStock) << QString::number(s.productRegistered);
    return f.join(QLatin1Char('|')).toStdString();
  };
  // what the posting run uses of an item
  const auto describePosting = [](const server::SaleItem& s) {
    return QStringList{s.branch,
                       s.sale,
                       s.item,
                       s.day.toString(Qt::ISODate),
                       moment(s.entered),
                       s.situation,
                       s.product,
                       s.productName.toString(),
                       s.stockProduct,
                       QString::number(s.quantity),
                       QString::number(s.unitPrice),
                       QString::number(s.discount),
                       QString::number(s.productKnown) + QString::number(s.productActive) +
                           QString::number(s.productControlsStock) + QString::number(s.productRegistered)}
        .join(QLatin1Char('|'))
        .toStdString();
  };
  const auto read = [&](bool cells, server::ItemDetail detail, auto describeItem) {
    std::vector<std::string> items;
    const auto done = server::forEachSaleRow(
        db, filter, [&](const server::SaleRow& r) { items.push_back(describeItem(r.item())); }, detail,
        cells ? server::sql::RowReader::Fastest : server::sql::RowReader::Qt);
    EXPECT_TRUE(done.ok());
    return items;
  };
  const auto qt = read(false, server::ItemDetail::Full, describe);
  ASSERT_EQ(qt.size(), 10u) << "every item of store 01 in March, posted or not";
  EXPECT_EQ(read(true, server::ItemDetail::Full, describe), qt);
  // and what the fixture says, field by field where the products differ
  std::map<QString, server::SaleItem> byKey;
  ASSERT_TRUE(server::forEachSaleRow(db, filter, [&](const server::SaleRow& r) {
                const server::SaleItem s = r.item();
                byKey[s.sale + s.item] = s;
              }).ok());
  const server::SaleItem& combo = byKey.at(QStringLiteral("0000000003002"));
  EXPECT_EQ(combo.product, QStringLiteral("P5"));
  EXPECT_EQ(combo.stockProduct, QStringLiteral("P1")) << "a combo moves its stock product";
  EXPECT_TRUE(combo.productKnown && combo.productActive && combo.productControlsStock && combo.productRegistered);
  const server::SaleItem& fee = byKey.at(QStringLiteral("0000000002002"));
  EXPECT_TRUE(fee.productActive);
  EXPECT_FALSE(fee.productControlsStock) << "the service fee moves no stock";
  EXPECT_EQ(fee.consumerName, QStringLiteral("João"));
  EXPECT_EQ(fee.quantity * fee.unitPrice - fee.discount, 5.0);
  const server::SaleItem& posted = byKey.at(QStringLiteral("0000000007001"));
  EXPECT_FALSE(posted.stockBranch.isNull() && posted.stockPosting.isNull());
  EXPECT_EQ(posted.stockPosting.toString(), QStringLiteral("0000000001"));
  EXPECT_EQ(posted.customerName.toString(), QStringLiteral("ACME LTDA"));
  EXPECT_TRUE(byKey.at(QStringLiteral("0000000006001")).isReturn());

  // the posting read also names each item's own row
  std::map<QString, int64_t> rowIds;
  ASSERT_TRUE(server::forEachSaleRow(
                  db, filter,
                  [&](const server::SaleRow& r) {
                    const server::SaleItem s = r.item();
                    rowIds[s.sale + s.item] = s.rowId;
                  },
                  server::ItemDetail::Posting)
                  .ok());
  ASSERT_EQ(rowIds.size(), byKey.size());
  for (const auto& [key, rowId] : rowIds) {
    const std::string row =
        GetParam() == Backend::SQLite
            ? scalar(db, QStringLiteral("SELECT NRSEQVENDA || NRSEQUITVEND FROM ITVENDA WHERE ROWID = ?"),
                     {qint64(rowId)})
            : scalar(db, QStringLiteral("SELECT NRSEQVENDA || NRSEQUITVEND FROM ITVENDA WHERE ctid = CAST(? AS TID)"),
                     {QString::fromStdString(server::rowAddressText(rowId))});
    EXPECT_EQ(row, key.toStdString());
  }
  // a ctid's text and back; what is no ctid gives no address
  EXPECT_EQ(server::rowAddressText(server::rowAddressFromText("(4294967295,65535)")), "(4294967295,65535)");
  EXPECT_EQ(server::rowAddressFromText("(0,1)"), 1);
  for (const char* bad : {"", "(0,0)", "(1,65536)", "(-1,2)", "(1 ,2)", "(1,2", "1,2)", "(x,1)", "(1,2)x"})
    EXPECT_EQ(server::rowAddressFromText(bad), 0) << bad;

  auto unordered = read(true, server::ItemDetail::Posting, describePosting);
  auto sorted = read(false, server::ItemDetail::Full, describePosting);
  std::sort(unordered.begin(), unordered.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(unordered, sorted);
}

INSTANTIATE_TEST_SUITE_P(Backends, SaleItemReaders, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         BackendName());

// PostgreSQL ended the session: every later statement on the connection is
// reported as a lost connection, which the server retries on a new one,
// even when the driver gives no text for the failure.
TEST(PostgresSession, StatementsOnAnEndedSessionReportTheLostConnection) {
  QFX_REQUIRE_BACKEND(Backend::PostgreSQL);
  TestDatabase testDb(Backend::PostgreSQL);
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  const std::string pid = scalar(db, QStringLiteral("SELECT pg_backend_pid()"));
  {
    auto other = testDb.open();
    QSqlDatabase killer = *other->connection();
    EXPECT_EQ(scalar(killer, QStringLiteral("SELECT pg_terminate_backend(?)"), {QString::fromStdString(pid).toInt()}),
              "true");
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto q = server::sql::run(db, QStringLiteral("SELECT CDFILIAL FROM FILIAL WHERE CDFILIAL = ?"), {"0001"});
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().kind, server::ErrorKind::Unavailable) << attempt << ": " << q.error().message;
    EXPECT_NE(q.error().message.find("conexão com o banco de dados foi perdida"), std::string::npos)
        << attempt << ": " << q.error().message;
  }
  // and through the libpq reader
  auto cells = server::sql::openRows(db, std::string("SELECT CDFILIAL FROM FILIAL"), {});
  ASSERT_FALSE(cells.ok());
  EXPECT_EQ(cells.error().kind, server::ErrorKind::Unavailable) << cells.error().message;
}

// The server's sessions cost a random page read as memory does, so a day's
// list reaches its few pending items through the index; a cost the
// administrator set for the database stays.
TEST(PostgresSession, RandomPagesCostAsInMemoryUnlessTheAdministratorSetACost) {
  QFX_REQUIRE_BACKEND(Backend::PostgreSQL);
  TestDatabase testDb(Backend::PostgreSQL);
  {
    auto database = testDb.open();
    QSqlDatabase db = *database->connection();
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT current_setting('random_page_cost')")), "1.1");
    const std::string name = scalar(db, QStringLiteral("SELECT current_database()"));
    QSqlQuery tune(db);
    ASSERT_TRUE(
        tune.exec(QStringLiteral("ALTER DATABASE \"%1\" SET random_page_cost = 2").arg(QString::fromStdString(name))))
        << tune.lastError().text().toStdString();
  }
  auto tuned = testDb.open();
  QSqlDatabase db = *tuned->connection();
  EXPECT_EQ(scalar(db, QStringLiteral("SELECT current_setting('random_page_cost')")), "2");
}

// The libpq reader: each cell as Qt's driver gives it (dates and moments as
// their text, which the wire dates read alike), "?" numbered outside quoted
// text, rows changed counted, and a failing statement an error value.
TEST(PostgresReader, CellsAsTheQtDriverGivesThemAndFailuresAsValues) {
  QFX_REQUIRE_BACKEND(Backend::PostgreSQL);
  EXPECT_EQ(server::sql::numberedPlaceholders("SELECT '?', \"a?\", ? FROM T WHERE A = ? AND B = 'x''?'"),
            "SELECT '?', \"a?\", $1 FROM T WHERE A = $2 AND B = 'x''?'");
  TestDatabase testDb(Backend::PostgreSQL);
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  const auto run = [&](const QString& statement) {
    QSqlQuery direct(db);
    ASSERT_TRUE(direct.exec(statement)) << direct.lastError().text().toStdString();
  };
  run(
      QStringLiteral("CREATE TABLE T (K VARCHAR(5), N BIGINT, I INTEGER, R DOUBLE PRECISION, D DATE, "
                     "M TIMESTAMP(0), B BOOLEAN)"));
  run(
      QStringLiteral("INSERT INTO T VALUES ('ção', 9007199254740993, -7, 0.1, '2024-03-10', "
                     "'2024-03-10 09:05:07', TRUE), ('b', 2, NULL, 100, NULL, NULL, FALSE), "
                     "(NULL, 3, 0, 1e300, '1899-12-30', '2024-12-31 23:59:59', NULL)"));
  const std::string text = "SELECT K, N, I, R, D, M, B FROM T WHERE K IS NULL OR K <> '?' ORDER BY N";
  for (auto delivery : {server::sql::Delivery::Whole, server::sql::Delivery::AsTheyCome}) {
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QString::fromStdString(text)));
    auto rows = server::sql::openRows(db, text, {}, server::sql::Reuse::No, server::sql::RowReader::Fastest, delivery);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    int count = 0;
    while (q.next()) {
      ASSERT_TRUE(*(*rows)->next());
      const server::sql::Cells& cells = **rows;
      for (int c : {0, 1, 2, 3, 6}) {
        EXPECT_EQ(cells.value(c), q.value(c)) << "row " << count << " column " << c;
        EXPECT_EQ(cells.isNull(c), q.value(c).isNull());
        EXPECT_EQ(QString::fromUtf8(cells.text(c).data(), qsizetype(cells.text(c).size())),
                  q.value(c).isNull() ? QString() : q.value(c).toString())
            << "row " << count << " column " << c;
      }
      EXPECT_EQ(wiredate::dayFromDatabase(cells.value(4)), wiredate::dayFromDatabase(q.value(4)));
      EXPECT_EQ(wiredate::fromDatabase(cells.value(5)), wiredate::fromDatabase(q.value(5)));
      EXPECT_EQ(cells.number(3), q.value(3).toDouble());
      ++count;
    }
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(*(*rows)->next());
  }

  auto picked = server::sql::openRows(db, "SELECT N FROM T WHERE K = ? OR I = ? ORDER BY N", {"b", std::nullopt});
  ASSERT_TRUE(picked.ok());
  ASSERT_TRUE(*(*picked)->next());
  EXPECT_EQ((*picked)->text(0), "2");
  EXPECT_FALSE(*(*picked)->next()) << "a null parameter matches nothing";

  auto changed = server::sql::openRows(db, std::string("UPDATE T SET I = 1 WHERE N > ?"), {"2"});
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*(*changed)->next());
  EXPECT_EQ((*changed)->changes(), 2);

  auto missing = server::sql::openRows(db, std::string("SELECT X FROM NAO_EXISTE"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, server::ErrorKind::Internal);
  EXPECT_NE(missing.error().message.find("nao_existe"), std::string::npos) << missing.error().message;
}

// Rows handed over as they arrive: a statement that fails at once fails
// openRows; one that fails after some rows came fails next() with the
// database's error; a read left half-way, or cut off by the database ending
// the session, leaves no reply behind: the connection runs the next statement
// (a new one after the loss), and the loss is told as such.
TEST(PostgresReader, RowsAsTheyComeFailMidWayAsValuesAndLeaveTheConnectionReady) {
  QFX_REQUIRE_BACKEND(Backend::PostgreSQL);
  TestDatabase testDb(Backend::PostgreSQL);
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  const auto arriving = [&](const std::string& text) {
    return server::sql::openRows(db, text, {}, server::sql::Reuse::No, server::sql::RowReader::Fastest,
                                 server::sql::Delivery::AsTheyCome);
  };
  EXPECT_FALSE(arriving("SELECT X FROM NAO_EXISTE").ok());
  EXPECT_EQ(scalar(db, QStringLiteral("SELECT 1")), "1");

  auto failing = arriving("SELECT 10 / (3 - X) FROM generate_series(1, 5) X");
  ASSERT_TRUE(failing.ok()) << failing.error().message;
  std::string read;
  server::Result<bool> more = true;
  while ((more = (*failing)->next()).ok() && *more) read += std::string((*failing)->text(0)) + ";";
  EXPECT_EQ(read, "5;10;");
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().kind, server::ErrorKind::Internal);
  EXPECT_NE(more.error().message.find("erro ao executar"), std::string::npos) << more.error().message;
  EXPECT_EQ(scalar(db, QStringLiteral("SELECT 2")), "2") << "usable after a failure mid-way";

  {
    auto left = arriving("SELECT generate_series(1, 200000)");
    ASSERT_TRUE(left.ok());
    ASSERT_TRUE(*(*left)->next());
    EXPECT_EQ((*left)->text(0), "1");
  }
  EXPECT_EQ(scalar(db, QStringLiteral("SELECT 3")), "3") << "usable after a read left half-way";

  // a read sent ahead right after rows that came one by one still gets its whole reply
  const std::string keptText = "SELECT CAST(? AS TEXT) || 'k' FROM generate_series(1, 2)";
  const auto whole = [](server::Result<std::unique_ptr<server::sql::PostgresRows>> rows) {
    std::string found;
    while (rows.ok() && *(*rows)->next()) found += std::string((*rows)->text(0)) + ";";
    return rows.ok() ? found : rows.error().message;
  };
  EXPECT_EQ(whole(server::sql::PostgresReadAhead::send(db, keptText, {"a"})->take()), "ak;ak;");
  for (int round = 0; round < 2; ++round) {
    auto streamed = arriving("SELECT generate_series(1, 3)");
    while (streamed.ok() && *(*streamed)->next()) {
    }
    auto ahead = server::sql::PostgresReadAhead::send(db, keptText, {"b"});
    ASSERT_TRUE(ahead.ok());
    EXPECT_EQ(whole(server::sql::PostgresRows::run(db, "SELECT 5 FROM generate_series(1, 2)", {})), "5;5;");
    EXPECT_EQ(whole(ahead->take()), "bk;bk;") << round;
  }

  const std::string session = scalar(db, QStringLiteral("SELECT pg_backend_pid()"));
  auto cut = arriving("SELECT generate_series(1, 10000000)");
  ASSERT_TRUE(cut.ok());
  ASSERT_TRUE(*(*cut)->next());
  {
    auto other = testDb.open();
    QSqlDatabase killer = *other->connection();
    EXPECT_EQ(scalar(killer, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(QString::fromStdString(session))),
              "true");
  }
  int64_t rowsAfterCut = 0;
  while ((more = (*cut)->next()).ok() && *more) ++rowsAfterCut;
  ASSERT_FALSE(more.ok()) << "read to the end: " << rowsAfterCut;
  EXPECT_LT(rowsAfterCut, 10000000 - 1);
  EXPECT_EQ(more.error().kind, server::ErrorKind::Unavailable) << more.error().message;
  cut = server::Error{server::ErrorKind::Internal, "dropped"};
  db = QSqlDatabase();
  database->discardConnection();
  EXPECT_EQ(scalar(*database->connection(), QStringLiteral("SELECT 4")), "4");
}

// A kept text on PostgreSQL is prepared once per session and then only run:
// a rolled-back transaction keeps it, a session reset behind the reader's
// back (DEALLOCATE ALL) or a new session prepares it again, a failing text
// stays an error value and is not kept, and a stray caller cannot keep more
// than a few texts.
TEST(PostgresReader, KeptTextsArePreparedOncePerSessionAndPreparedAgainWhenTheSessionForgetsThem) {
  QFX_REQUIRE_BACKEND(Backend::PostgreSQL);
  TestDatabase testDb(Backend::PostgreSQL);
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  const auto exec = [](QSqlDatabase& on, const QString& statement) {  // DDL too: not prepared
    QSqlQuery direct(on);
    ASSERT_TRUE(direct.exec(statement)) << direct.lastError().text().toStdString();
  };
  exec(db, QStringLiteral("CREATE TABLE T (K VARCHAR(5), N INTEGER)"));
  exec(db, QStringLiteral("INSERT INTO T VALUES ('a', 1), ('a', 2), ('b', 3)"));
  const std::string text = "SELECT N FROM T WHERE K = ? ORDER BY N";
  const auto numbers = [&](QSqlDatabase& on, const std::string& key) -> std::vector<std::string> {
    auto rows = server::sql::openRows(on, text, {key}, server::sql::Reuse::Kept);
    if (!rows.ok()) return {"erro: " + rows.error().message};
    std::vector<std::string> found;
    while (*(*rows)->next()) found.emplace_back((*rows)->text(0));
    return found;
  };
  const auto prepared = [&](QSqlDatabase& on) {
    return scalar(on, QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'qfx%' AND "
                                     "statement LIKE '%FROM T WHERE K%'"));
  };
  EXPECT_EQ(numbers(db, "a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(numbers(db, "b"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(prepared(db), "1");

  ASSERT_TRUE(db.transaction());
  exec(db, QStringLiteral("INSERT INTO T VALUES ('b', 4)"));
  EXPECT_EQ(numbers(db, "b"), (std::vector<std::string>{"3", "4"}));
  ASSERT_TRUE(db.rollback());
  EXPECT_EQ(numbers(db, "b"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(prepared(db), "1");

  exec(db, QStringLiteral("DEALLOCATE ALL"));
  EXPECT_EQ(numbers(db, "a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(prepared(db), "1");

  // a table changed under a prepared text: PostgreSQL plans it again
  exec(db, QStringLiteral("ALTER TABLE T ADD COLUMN X INTEGER"));
  EXPECT_EQ(numbers(db, "a"), (std::vector<std::string>{"1", "2"}));

  const std::string missing = "SELECT N FROM NAO_EXISTE WHERE K = ?";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = server::sql::openRows(db, missing, {"a"}, server::sql::Reuse::Kept);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("nao_existe"), std::string::npos) << failed.error().message;
  }
  exec(db, QStringLiteral("CREATE TABLE NAO_EXISTE (K VARCHAR(5), N INTEGER)"));
  auto found = server::sql::openRows(db, missing, {"a"}, server::sql::Reuse::Kept);
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_FALSE(*(*found)->next());

  for (int n = 0; n < 40; ++n) {
    auto rows = server::sql::openRows(db, "SELECT N + " + std::to_string(n) + " FROM T WHERE K = ?", {"b"},
                                      server::sql::Reuse::Kept);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    ASSERT_TRUE(*(*rows)->next());
    EXPECT_EQ((*rows)->text(0), std::to_string(3 + n));
  }
  EXPECT_LE(std::stoi(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'qfx%'"))),
            32);

  // a new session: nothing prepared on it yet, the text prepared there anew
  const std::string firstSession = scalar(db, QStringLiteral("SELECT pg_backend_pid()"));
  db = QSqlDatabase();
  database->discardConnection();
  QSqlDatabase again = *database->connection();
  ASSERT_NE(scalar(again, QStringLiteral("SELECT pg_backend_pid()")), firstSession);
  EXPECT_EQ(prepared(again), "0");
  EXPECT_EQ(numbers(again, "a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(prepared(again), "1");
}

// A read sent ahead leaves with the next statement and keeps its own reply:
// the first time (not prepared yet) it runs at once; after that it waits for
// the next statement, whether that one is kept and new, kept and known, or
// fails; taken with no statement behind it, it goes alone; dropped untaken,
// or after the session forgot its statements, the connection goes on as
// before. A read that fails fails the statement behind it too.
TEST(PostgresReader, AReadSentAheadLeavesWithTheNextStatementAndKeepsItsOwnReply) {
  QFX_REQUIRE_BACKEND(Backend::PostgreSQL);
  TestDatabase testDb(Backend::PostgreSQL);
  auto database = testDb.open();
  QSqlDatabase db = *database->connection();
  for (const char* statement : {"CREATE TABLE T (K VARCHAR(5), N INTEGER)", "CREATE TABLE U (K VARCHAR(5))",
                                "INSERT INTO T VALUES ('a', 1), ('a', 2), ('b', 3)", "INSERT INTO U VALUES ('u')"}) {
    QSqlQuery direct(db);
    ASSERT_TRUE(direct.exec(QString::fromLatin1(statement))) << direct.lastError().text().toStdString();
  }
  using Rows = server::Result<std::unique_ptr<server::sql::PostgresRows>>;
  const auto texts = [](Rows rows) {
    if (!rows.ok()) return "erro: " + rows.error().message;
    std::string found;
    while (*(*rows)->next()) found += std::string((*rows)->text(0)) + ";";
    return found;
  };
  const auto sendAhead = [&](const std::string& key) {
    return server::sql::PostgresReadAhead::send(db, "SELECT N FROM T WHERE K = ? ORDER BY N", {key});
  };
  const auto behind = [&](const std::string& text, server::sql::Reuse reuse = server::sql::Reuse::Kept) {
    return texts(server::sql::PostgresRows::run(db, text, {std::string("u")}, reuse));
  };

  for (const std::string follower : {"SELECT K FROM U WHERE K = ?", "SELECT K FROM U WHERE K = ?",
                                     "SELECT K || 'x' FROM U WHERE K = ?", "SELECT K FROM NAO_EXISTE WHERE K = ?"}) {
    auto ahead = sendAhead("a");
    ASSERT_TRUE(ahead.ok()) << ahead.error().message;
    const std::string own = behind(follower);
    if (follower.find("NAO_EXISTE") != std::string::npos)
      EXPECT_NE(own.find("nao_existe"), std::string::npos) << own;
    else
      EXPECT_EQ(own, follower.find("'x'") != std::string::npos ? "ux;" : "u;");
    EXPECT_EQ(texts(ahead->take()), "1;2;") << follower;
    EXPECT_FALSE(ahead->take().ok()) << "taken once";
  }
  EXPECT_EQ(behind("SELECT K FROM U WHERE K = ?", server::sql::Reuse::No), "u;");

  {
    auto alone = sendAhead("b");
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(texts(alone->take()), "3;");
    auto dropped = sendAhead("b");
    ASSERT_TRUE(dropped.ok());
  }
  EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM T")), "3") << "the Qt driver goes on after a drop";

  QSqlQuery(db).exec(QStringLiteral("DEALLOCATE ALL"));
  auto forgotten = sendAhead("a");
  ASSERT_TRUE(forgotten.ok());
  EXPECT_EQ(behind("SELECT K FROM U WHERE K = ?"), "u;");
  EXPECT_EQ(texts(forgotten->take()), "1;2;");

  QSqlQuery(db).exec(QStringLiteral("ALTER TABLE T RENAME TO T_OLD"));
  auto failing = sendAhead("a");
  ASSERT_TRUE(failing.ok());
  EXPECT_NE(behind("SELECT K FROM U WHERE K = ?").find("erro"), std::string::npos);
  EXPECT_NE(texts(failing->take()).find("\"t\""), std::string::npos);
  EXPECT_EQ(behind("SELECT K FROM U WHERE K = ?"), "u;") << "the connection is usable after a failed pipeline";
}
