// Host settings: defaults, stored values, and the command line on top.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <hostapp/hostsettings.h>
#include <hostkit/core/query.h>

using namespace qfxhost;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("QfxTest");
    QCoreApplication::setApplicationName("SettingsTest");
    QSettings().clear();
  }
  void TearDown() override { QSettings().clear(); }
};

TEST_F(Settings, FirstStartUsesTheEmbeddedDefault) {
  auto loaded = loadSettings({"qfxhost"});
  ASSERT_TRUE(loaded.ok());
  const auto& s = loaded.value();
  EXPECT_EQ(s.server.host, "127.0.0.1");
  EXPECT_EQ(s.server.port, 50731);
  EXPECT_FALSE(s.server.tls);
  EXPECT_TRUE(s.databaseUrl.startsWith("sqlite:"));
  EXPECT_TRUE(s.modulePath.endsWith("libqfx31700.so"));
}

TEST_F(Settings, StoredValuesThenTheCommandLineWin) {
  HostSettings stored = loadSettings({"qfxhost"}).value();
  stored.server.host = "servidor.loja";
  stored.server.port = 6000;
  stored.databaseUrl = "postgresql://leitura@db/qfx";
  stored.password = "nunca gravada";
  saveSettings(stored);
  EXPECT_FALSE(QSettings().allKeys().join(",").contains("senha"));

  auto s = loadSettings({"qfxhost"}).value();
  EXPECT_EQ(s.server.host, "servidor.loja");
  EXPECT_EQ(s.server.port, 6000);
  EXPECT_EQ(s.databaseUrl, "postgresql://leitura@db/qfx");
  EXPECT_TRUE(s.password.isEmpty());

  QTemporaryDir folder;  // the CA file must be there to be taken
  const QString caFile = folder.filePath("ca.pem");
  QFile ca(caFile);
  ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
  ca.close();
  s = loadSettings({"qfxhost", "--server", "10.0.0.5:7000", "--tls", "--ca", caFile, "--operator", "demo"}).value();
  EXPECT_EQ(s.server.host, "10.0.0.5");
  EXPECT_EQ(s.server.port, 7000);
  EXPECT_TRUE(s.server.tls);
  EXPECT_EQ(s.server.caFile, caFile);
  EXPECT_EQ(s.operatorCode, "demo");
}

TEST_F(Settings, ABadCommandLineIsAnErrorText) {
  for (QStringList args :
       {QStringList{"qfxhost", "--server", "semporta"}, QStringList{"qfxhost", "--server", "h:99999"},
        QStringList{"qfxhost", "--opcao-que-nao-existe"}}) {
    auto loaded = loadSettings(args);
    ASSERT_FALSE(loaded.ok()) << args.join(' ').toStdString();
    EXPECT_FALSE(loaded.error().isEmpty());
  }
}

// The password never comes from the command line: from a file only its owner
// can read, or from QFX_PASSWORD.
TEST_F(Settings, ThePasswordComesFromAPrivateFileOrTheEnvironment) {
  const auto loaded = loadSettings({"qfxhost", "--operator", "demo", "--password", "demo"});
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().contains("QFX_PASSWORD"));

  QTemporaryDir folder;
  QFile file(folder.filePath("senha"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("segredo\n");
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  auto s = loadSettings({"qfxhost", "--password-file", file.fileName()});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().password, "segredo");

  // readable by others, or missing: not taken, and the login dialog will say why
  file.setPermissions(file.permissions() | QFileDevice::ReadOther);
  for (const QString& path : {file.fileName(), folder.filePath("nenhuma")}) {
    s = loadSettings({"qfxhost", "--operator", "demo", "--password-file", path});
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s.value().password.isEmpty()) << path.toStdString();
    EXPECT_TRUE(s.value().passwordRefusal.contains(path)) << path.toStdString();
  }
  EXPECT_TRUE(
      loadSettings({"qfxhost", "--password-file", file.fileName()}).value().passwordRefusal.contains("chmod 600"));

  qputenv("QFX_PASSWORD", "do ambiente");
  s = loadSettings({"qfxhost"});
  qunsetenv("QFX_PASSWORD");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().password, "do ambiente");
}

// Several servers on one database: listed on the command line and kept in the
// settings, where the single host and port of older versions are still read
// (and still written, for them). A list that cannot be read is an error that
// names the entry; a stored one the command line may replace.
TEST_F(Settings, AListOfServersFromTheCommandLineOrTheSettings) {
  using hostkit::ServerEndpoint;
  {
    QSettings older;
    older.setValue("servidor/host", "antigo.loja");
    older.setValue("servidor/porta", 6100);
  }
  auto s = loadSettings({"qfxhost"}).value();
  EXPECT_EQ(s.server.servers(), (QList<ServerEndpoint>{{"antigo.loja", 6100}}));

  const QList<ServerEndpoint> three{{"a.loja", 50731}, {"b.loja", 50732}, {"::1", 50733}};
  s = loadSettings({"qfxhost", "--server", "a.loja:50731, b.loja:50732,[::1]:50733"}).value();
  EXPECT_EQ(s.server.servers(), three);
  saveSettings(s);
  EXPECT_EQ(QSettings().value("servidor/enderecos").toString(), "a.loja:50731, b.loja:50732, [::1]:50733");
  EXPECT_EQ(QSettings().value("servidor/host").toString(), "a.loja");
  EXPECT_EQ(loadSettings({"qfxhost"}).value().server.servers(), three);

  for (const char* bad : {"a.loja:50731,,b.loja:50732", "a.loja:50731,b.loja", "::1:50731", "a.loja:50731,"}) {
    const auto refused = loadSettings({"qfxhost", "--server", bad});
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_TRUE(refused.error().contains("host:porta")) << refused.error().toStdString();
  }

  QSettings().setValue("servidor/enderecos", "a.loja:50731;b.loja:50732");
  const auto stored = loadSettings({"qfxhost"});
  ASSERT_FALSE(stored.ok());
  EXPECT_TRUE(stored.error().contains("servidor/enderecos")) << stored.error().toStdString();
  const auto replaced = loadSettings({"qfxhost", "--server", "c.loja:50731"});
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.value().server.servers(), (QList<ServerEndpoint>{{"c.loja", 50731}}));
}

// The database password is treated as the server's: never in --db, taken out
// of settings an older version wrote, read from an owner-only file; the
// settings file is the owner's alone. The URL's libpq options reach the
// connection, and the ones that would smuggle a password or contradict the
// address are refused.
TEST_F(Settings, TheDatabasePasswordStaysOutOfTheUrlAndTheSettingsFile) {
  auto loaded = loadSettings({"qfxhost", "--db", "postgresql://leitura:segredo@db/qfx"});
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().contains("--db-password-file"));
  EXPECT_FALSE(loaded.error().contains("segredo"));

  QSettings().setValue("banco/url", "postgresql://leitura:segredo@db/qfx");
  auto s = loadSettings({"qfxhost"}).value();
  EXPECT_EQ(s.databaseUrl, "postgresql://leitura@db/qfx");
  EXPECT_FALSE(s.settingsNotice.isEmpty());
  saveSettings(s);
  QFile file(QSettings().fileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("segredo"));
  EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

  QTemporaryDir folder;
  QFile password(folder.filePath("senha-do-banco"));
  ASSERT_TRUE(password.open(QIODevice::WriteOnly));
  password.write("segredo\n");
  password.close();
  password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  loaded = loadSettings({"qfxhost", "--db-password-file", password.fileName()});
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().contains("chmod 600"));
  password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  s = loadSettings({"qfxhost", "--db-password-file", password.fileName()}).value();
  EXPECT_EQ(s.databasePassword, "segredo");

  for (const char* url :
       {"postgresql://leitura@127.0.0.1:1/qfx?password=segredo", "postgresql://leitura@127.0.0.1:1/qfx?host=outro",
        "postgresql://leitura:segredo@127.0.0.1:1/qfx"}) {
    const auto refused = hostkit::openHostDatabase({url, {}});
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_FALSE(refused.error().contains("segredo")) << refused.error().toStdString();
  }
  // libpq takes sslmode: against a port where nobody listens it gets as far as connecting
  const auto honoured = hostkit::openHostDatabase({"postgresql://leitura@127.0.0.1:1/qfx?sslmode=require", {}});
  ASSERT_FALSE(honoured.ok());
  EXPECT_TRUE(honoured.error().contains("127.0.0.1")) << honoured.error().toStdString();
  if (const char* pg = std::getenv("QFX_TEST_PG_URL")) {  // a server without TLS refuses what was required
    const auto refused = hostkit::openHostDatabase({QString::fromLatin1(pg) + "?sslmode=require", {}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().contains("SSL")) << refused.error().toStdString();
  }
  const auto unknown = hostkit::openHostDatabase({"postgresql://leitura@127.0.0.1:1/qfx?sslmod=require", {}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().contains("sslmod")) << unknown.error().toStdString();
  hostkit::closeHostDatabase();
}

// A CA file that cannot be read is refused at start, not silently replaced
// by the system's authorities.
TEST_F(Settings, AMissingCaFileIsRefusedAtStart) {
  QTemporaryDir folder;
  const QString missing = folder.filePath("ca.pem");
  const auto loaded = loadSettings({"qfxhost", "--tls", "--ca", missing});
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().contains(missing)) << loaded.error().toStdString();
  QFile ca(missing);
  ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
  ca.write("-----BEGIN CERTIFICATE-----\n");
  ca.close();
  EXPECT_TRUE(loadSettings({"qfxhost", "--tls", "--ca", missing}).ok());
}
