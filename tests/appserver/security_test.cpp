// Who may call what: login, sessions on every call, branch binding, and bad
// requests answered with a clear error that changes nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <tuple>

#include "auth/password.h"
#include "auth/sessions.h"
#include "child_server.h"
#include "fixture.h"
#include "harness.h"
#include "posting_support.h"
#include <proto/health.grpc.pb.h>

using namespace qfx;
using namespace qfx::test;

namespace {

std::vector<rpc::Argument> principalArgs(const std::string& branch, const std::string& salesList = "",
                                         const std::string& registerList = "") {
  PrincipalFilter f;
  f.branch = branch;
  f.sales = salesList;
  f.registers = registerList;
  f.allRegisters = registerList.empty();
  return f.args();
}

}  // namespace

class SecurityTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    QFX_REQUIRE_BACKEND(GetParam());
    harness_ = std::make_unique<ServerHarness>(GetParam());
  }
  std::unique_ptr<ServerHarness> harness_;
};

TEST_P(SecurityTest, LoginGivesATokenWhoseOnlyTheHashIsStored) {
  auto client = harness_->client();
  rpc::LoginReply reply;
  ASSERT_TRUE(client->login(kManager, kManagerPassword, &reply).ok());
  EXPECT_EQ(reply.token().size(), 64u);
  EXPECT_EQ(reply.operator_code(), kManager);
  EXPECT_EQ(reply.operator_name(), "Gerente");
  EXPECT_EQ(reply.bound_branch(), "");
  EXPECT_EQ(std::vector<std::string>(reply.branches().begin(), reply.branches().end()),
            (std::vector<std::string>{"0001", "0002", "0003"}));
  EXPECT_GT(reply.expires_at(), QDateTime::currentSecsSinceEpoch());

  QSqlDatabase db = harness_->sql();
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM SESSAO WHERE CDSESSAO = ?", {QString::fromStdString(reply.token())}), "0");
  EXPECT_EQ(scalar(db, "SELECT CDOPERADOR FROM SESSAO WHERE CDSESSAO = ?",
                   {QString::fromStdString(server::SessionStore::tokenDigest(reply.token()))}),
            kManager);

  rpc::LoginReply clerk;
  ASSERT_TRUE(client->login(kClerk, kClerkPassword, &clerk).ok());
  EXPECT_EQ(clerk.bound_branch(), "0001");
  EXPECT_EQ(std::vector<std::string>(clerk.branches().begin(), clerk.branches().end()),
            std::vector<std::string>{"0001"});
}

TEST_P(SecurityTest, WrongPasswordUnknownOrInactiveOperatorAreRefusedAlike) {
  auto client = harness_->client();
  for (const auto& [op, pw] : std::vector<std::pair<std::string, std::string>>{
           {kManager, "errada"}, {"ninguem", "x"}, {"inativo", kManagerPassword}, {"", ""}, {kManager, ""}}) {
    const grpc::Status status = client->login(op, pw);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAUTHENTICATED) << op;
    EXPECT_EQ(status.error_message(), "Operador ou senha inválidos.") << op;
  }
  QSqlDatabase db = harness_->sql();
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM SESSAO"), "0");
}

TEST_P(SecurityTest, EveryCallNeedsAValidUnexpiredSession) {
  auto client = harness_->client();
  const std::vector<rpc::Argument> args{text("0001")};
  auto none = client->invoke("GetParamFilial", args);
  EXPECT_EQ(none.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_NE(none.status.error_message().find("x-qfx-session"), std::string::npos);

  client->setToken(std::string(64, 'a'));  // well-formed, never issued
  EXPECT_EQ(client->invoke("GetParamFilial", args).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  client->setToken("' OR '1'='1");
  EXPECT_EQ(client->invoke("GetParamFilial", args).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);

  ASSERT_TRUE(client->login(kManager, kManagerPassword).ok());
  EXPECT_TRUE(client->invoke("GetParamFilial", args).ok());

  // a token altered in one character is another token
  std::string forged = client->token();
  forged[10] = forged[10] == '0' ? '1' : '0';
  auto other = harness_->client();
  other->setToken(forged);
  EXPECT_EQ(other->invoke("GetParamFilial", args).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  // a read by key with a wrong argument list: the session is refused first
  EXPECT_EQ(other->invoke("GetReducaoZ", args).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(client->invoke("GetReducaoZ", args).status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);

  QSqlDatabase db = harness_->sql();
  exec(db, "UPDATE SESSAO SET NREXPIRACAO = ?", {qint64(QDateTime::currentSecsSinceEpoch() - 1)});
  auto expired = client->invoke("GetParamFilial", args);
  EXPECT_EQ(expired.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_NE(expired.status.error_message().find("expirada"), std::string::npos);
}

TEST_P(SecurityTest, ASessionIsValidOnEveryServerSharingTheDatabase) {
  auto client = harness_->loggedIn();
  auto config = server::DbConfig::parse(harness_->testDatabase().url());
  server::Database secondDatabase(*config);
  server::ServerOptions options;
  options.listen = "127.0.0.1:0";
  auto second = server::AppServer::start(secondDatabase, server::makeConsolidationObject(), options);
  ASSERT_TRUE(second.ok()) << second.error().message;
  TestClient onSecond((*second)->port());
  onSecond.setToken(client->token());
  auto reply = onSecond.invoke("GetParamFilial", {text("0001")});
  ASSERT_TRUE(reply.ok()) << reply.status.error_message();
  EXPECT_EQ(reply.packet().rowCount(), 1u);
  (*second)->shutdown();
}

TEST_P(SecurityTest, BranchBoundOperatorActsOnItsBranchOnly) {
  auto clerk = harness_->loggedIn(kClerk, kClerkPassword);
  EXPECT_TRUE(clerk->invoke("GetParamFilial", {text("0001")}).ok());
  auto denied = clerk->invoke("GetParamFilial", {text("0002")});
  EXPECT_EQ(denied.status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_NE(denied.status.error_message().find("0002"), std::string::npos);
  EXPECT_EQ(clerk->invoke("GetPrincipal", principalArgs("0002")).status.error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(clerk->invoke("GetReducaoZ", {text("0003"), text("001"), date(QDate(2024, 3, 10))}).status.error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
  // withdrawal types and sectors belong to no branch
  EXPECT_TRUE(clerk->invoke("getTipoReti", {text(""), text("T")}).ok());

  auto manager = harness_->loggedIn();
  EXPECT_TRUE(manager->invoke("GetParamFilial", {text("0002")}).ok());
}

TEST_P(SecurityTest, BadRequestsGetAClearErrorAndChangeNothing) {
  auto client = harness_->loggedIn();
  QSqlDatabase db = harness_->sql();
  const auto before = snapshot(db);

  auto unknownMethod = client->invoke("ApagaTudo", {text("0001")});
  EXPECT_EQ(unknownMethod.status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_NE(unknownMethod.status.error_message().find("ApagaTudo"), std::string::npos);

  auto unknownObject = client->invoke("GetParamFilial", {text("0001")}, std::chrono::seconds(30), "Outro.rdm");
  EXPECT_EQ(unknownObject.status.error_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_NE(unknownObject.status.error_message().find("Outro.rdm"), std::string::npos);

  auto tooFew = client->invoke("GetSoma", {text("0001"), text("01")});
  EXPECT_EQ(tooFew.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(tooFew.status.error_message(), "GetSoma espera 9 argumentos e recebeu 2");

  auto args = principalArgs("0001");
  args[contract::argIndex(contract::GetPrincipal::DtInicial)] = text("2024-03-10");
  auto wrongKind = client->invoke("GetPrincipal", args);
  EXPECT_EQ(wrongKind.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(wrongKind.status.error_message(), "GetPrincipal: argumento 2 deve ser data, recebido texto");

  auto badKind = principalArgs("0001");
  badKind[contract::argIndex(contract::GetPrincipal::BoTodosCaixa)].set_kind(static_cast<rpc::Argument::Kind>(7));
  auto unknownKind = client->invoke("GetPrincipal", badKind);
  EXPECT_EQ(unknownKind.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_NE(unknownKind.status.error_message().find("argumento 9"), std::string::npos);

  // list texts full of quotes and SQL are data: they select nothing, break nothing
  for (const std::string& hostile :
       {std::string("_' OR '1'='1_"), std::string("_0001'; DELETE FROM ITVENDA;--_"), std::string("'\"\\%_;")}) {
    auto reply = client->invoke("GetPrincipal", principalArgs("0001", hostile, hostile));
    ASSERT_TRUE(reply.ok()) << reply.status.error_message();
    EXPECT_EQ(reply.packet().rowCount(), 0u) << hostile;
    ASSERT_EQ(reply.arguments.size(), 21u);
    EXPECT_EQ(reply.arguments[contract::argIndex(contract::GetPrincipal::StVendas)].text(),
              hostile);  // by-reference values come back as sent
  }
  auto quotedBranch = client->invoke("GetParamFilial", {text("0001' OR '1'='1")});
  ASSERT_TRUE(quotedBranch.ok());
  EXPECT_EQ(quotedBranch.packet().rowCount(), 0u);

  EXPECT_EQ(snapshot(db), before);
}

TEST_P(SecurityTest, HealthServiceReportsServing) {
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(harness_->port()), grpc::InsecureChannelCredentials());
  auto health = grpc::health::v1::Health::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest request;
  grpc::health::v1::HealthCheckResponse response;
  ASSERT_TRUE(health->Check(&context, request, &response).ok());
  EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING);

  // a name the server does not answer for is unknown, as with gRPC's own service
  grpc::ClientContext named;
  named.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  request.set_service("qfx.rpc.Inexistente");
  EXPECT_EQ(health->Check(&named, request, &response).error_code(), grpc::StatusCode::NOT_FOUND);

  // answered on the call threads: no callback queue's threads ("nexting_thread")
  // polling the sockets beside them, each call's bytes handed over once more
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
    if (comm.open(QIODevice::ReadOnly)) {
      EXPECT_NE(comm.readAll().trimmed().toStdString(), "nexting_thread");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SecurityTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         BackendName());

namespace {

bool isThrottled(const grpc::Status& status) {
  return status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
         status.error_message().rfind("Muitas tentativas de acesso sem sucesso. Tente novamente em ", 0) == 0;
}

// The process's peak resident memory starts again from what it holds now;
// false where the kernel does not allow it.
bool restartPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return bool(clear);
}

int64_t statusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  return -1;
}

}  // namespace

// After a few failures an operator's attempts are refused at once, without a
// password check, until the delay passes; another operator from the same
// address goes on; the right password after the delay resets the operator's
// count. An address collects its operators' failures against a higher limit.
TEST(LoginThrottling, FailuresHoldBackTheOperatorThenTheAddressWithoutPasswordChecks) {
  server::ServerOptions options;
  options.loginThrottle.operatorFailures = 3;
  options.loginThrottle.addressFailures = 10;
  options.loginThrottle.firstDelay = std::chrono::milliseconds(2000);
  ServerHarness harness(Backend::SQLite, true, options);
  auto client = harness.client();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client->login(kManager, "errada").error_code(), grpc::StatusCode::UNAUTHENTICATED);
  const auto heldSince = std::chrono::steady_clock::now();

  const uint64_t checksBefore = server::password::checksRun();
  std::atomic<int> refused{0};
  std::vector<std::thread> burst;
  for (int t = 0; t < 8; ++t)
    burst.emplace_back([&] {
      TestClient attacker(harness.port());
      for (int i = 0; i < 5; ++i) refused += isThrottled(attacker.login(kManager, "chute-" + std::to_string(i)));
    });
  for (auto& t : burst) t.join();
  const auto burstTime = std::chrono::steady_clock::now() - heldSince;
  EXPECT_EQ(refused, 40);
  const grpc::Status rightTooSoon = client->login(kManager, kManagerPassword);
  EXPECT_TRUE(isThrottled(rightTooSoon)) << rightTooSoon.error_message();
  EXPECT_EQ(server::password::checksRun(), checksBefore) << "a refused attempt ran a password check";
  std::printf("40 tentativas recusadas em %.1f ms, sem conferência de senha\n",
              std::chrono::duration<double, std::milli>(burstTime).count());

  EXPECT_TRUE(harness.client()->login(kClerk, kClerkPassword).ok()) << "another operator is not held back";

  std::this_thread::sleep_until(heldSince + options.loginThrottle.firstDelay + std::chrono::milliseconds(200));
  ASSERT_TRUE(client->login(kManager, kManagerPassword).ok());
  EXPECT_EQ(client->login(kManager, "errada").error_code(), grpc::StatusCode::UNAUTHENTICATED) << "count reset";

  // the manager's four failures still count for the address (no success
  // clears it); six more operators bring it to ten: it is held back for an
  // operator never seen from it, one that logged in from it before goes on
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(client->login("ninguem" + std::to_string(i), "x").error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_TRUE(isThrottled(client->login("ninguem7", "x")));
  EXPECT_TRUE(client->login(kClerk, kClerkPassword).ok());
}

// Ten minutes of an attacker who holds one valid account and hammers another
// operator from the shop's shared address (and from another), ten attempts a
// second each, while trying unknown codes besides: the guesses it gets, and what the shop's operator,
// who logs in from that address every minute, waits meanwhile.
TEST(LoginThrottling, AnAttackerGetsFewGuessesPerOperatorAndTheShopStillLogsIn) {
  using Clock = server::LoginThrottle::Clock;
  using std::chrono::milliseconds;
  const server::LoginThrottleOptions options;  // the server's defaults
  server::LoginThrottle throttle(options);
  const std::string shop = "ipv4:10.0.0.1", elsewhere = "ipv4:10.9.9.9";
  Clock::time_point now{};
  throttle.succeeded("caixa", shop, now);

  int guesses = 0, lateGuesses = 0, sprayed = 0;
  Clock::duration longestShopWait{};
  for (int tick = 0; tick < 10 * 60 * 10; ++tick, now += milliseconds(100)) {
    if (tick % 50 == 0) throttle.succeeded("comparsa", shop, now);  // its own account, every 5 s
    const std::string& from = tick % 2 ? shop : elsewhere;
    if (!throttle.waitFor("gerente", from, now)) {
      throttle.failed("gerente", from, now);
      ++guesses;
      lateGuesses += tick >= 5 * 60 * 10;
    }
    if (!throttle.waitFor("chute" + std::to_string(tick), shop, now)) {
      throttle.failed("chute" + std::to_string(tick), shop, now);
      ++sprayed;
    }
    if (tick % 600 == 0) {
      const auto wait = throttle.waitFor("caixa", shop, now);
      if (wait) longestShopWait = std::max(longestShopWait, *wait);
      if (!wait) throttle.succeeded("caixa", shop, now);
    }
  }
  std::printf(
      "atacante: %d senhas em 10 min (%.2f por minuto nos últimos 5), %d códigos ao acaso; "
      "o operador da loja esperou %lld ms\n",
      guesses, lateGuesses / 5.0, sprayed,
      (long long)std::chrono::duration_cast<milliseconds>(longestShopWait).count());
  EXPECT_LE(guesses, 16);
  EXPECT_LE(lateGuesses, 1);
  // held back at its limit, then one code per doubling delay; no success reopens it
  EXPECT_LE(sprayed, options.addressFailures + 10);
  EXPECT_EQ(longestShopWait, Clock::duration::zero());
  EXPECT_TRUE(throttle.waitFor("novato", shop, now)) << "an operator never seen from the address waits";
}

// Memory stays bounded whatever the codes: the tables keep at most their
// limit, the oldest leaving first, the latest failures still counted.
TEST(LoginThrottling, TablesStayBounded) {
  server::LoginThrottleOptions options;
  options.maxEntries = 100;
  options.operatorFailures = 1;
  server::LoginThrottle throttle(options);
  server::LoginThrottle::Clock::time_point now{};
  for (int i = 0; i < 1000; ++i) {
    const std::string code = "x" + std::to_string(i);
    throttle.failed(code, "ipv4:10.0.0." + std::to_string(i), now);
    throttle.succeeded(code + "ok", "ipv4:10.0.1." + std::to_string(i), now);
  }
  EXPECT_TRUE(throttle.waitFor("x999", "ipv4:10.1.1.1", now));
  EXPECT_FALSE(throttle.waitFor("x0", "ipv4:10.1.1.1", now)) << "the oldest entry left";
}

// Password checks take 64 MiB each and run two at a time: a crowd of logins
// at once is answered without the server's memory growing with the crowd.
TEST(LoginThrottling, PasswordChecksRunAFewAtATime) {
  server::ServerOptions options;
  options.loginThrottle.concurrentChecks = 2;
  options.loginThrottle.operatorFailures = options.loginThrottle.addressFailures = 1000;
  ServerHarness harness(Backend::SQLite, true, options);
  harness.client()->login(kManager, "aquece");  // the dummy hash and the channel, made once
  if (!restartPeakMemory()) GTEST_SKIP() << "/proc/self/clear_refs indisponível";
  const int64_t residentBefore = statusKilobytes("VmRSS:");

  constexpr int kCrowd = 12;
  std::atomic<int> answered{0};
  std::vector<std::thread> crowd;
  for (int t = 0; t < kCrowd; ++t)
    crowd.emplace_back([&, t] {
      TestClient client(harness.port());
      const grpc::Status status = client.login(t % 2 ? kManager : "ninguem" + std::to_string(t), "errada");
      const bool busy = status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED &&
                        status.error_message().find("muitos acessos ao mesmo tempo") != std::string::npos;
      answered += status.error_code() == grpc::StatusCode::UNAUTHENTICATED || busy;
    });
  for (auto& t : crowd) t.join();
  EXPECT_EQ(answered, kCrowd);
  const int64_t growthKb = statusKilobytes("VmHWM:") - residentBefore;
  std::printf("%d logins ao mesmo tempo: memória de pico +%lld KiB\n", kCrowd, (long long)growthKb);
  // twelve checks at once would take 768 MiB
  EXPECT_LT(growthKb, (options.loginThrottle.concurrentChecks + 2) * 64 * 1024);
}

TEST(TransportSecurity, TlsServerTalksToTlsClientsOnly) {
  server::ServerOptions options;
  options.tlsCertFile = dataFile("test-server.crt");
  options.tlsKeyFile = dataFile("test-server.key");
  ServerHarness harness(Backend::SQLite, true, options);

  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = qfxtest::fileContents(QString::fromStdString(dataFile("test-server.crt"))).toStdString();
  TestClient secure(harness.port(), grpc::SslCredentials(ssl), "localhost");
  ASSERT_TRUE(secure.login(kManager, kManagerPassword).ok());
  EXPECT_TRUE(secure.invoke("GetParamFilial", {text("0001")}).ok());

  TestClient plain(harness.port());
  EXPECT_EQ(plain.login(kManager, kManagerPassword).error_code(), grpc::StatusCode::UNAVAILABLE);

  server::ServerOptions half;
  half.tlsCertFile = dataFile("test-server.crt");
  server::Database unused(*server::DbConfig::parse("sqlite:/nonexistent/none.db"));
  auto refused = server::AppServer::start(unused, server::makeConsolidationObject(), half);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("--tls-key"), std::string::npos);

  // each unusable certificate or key is named, not "could not listen"
  const std::string missing = dataFile("nenhuma.key");
  const std::vector<std::tuple<std::string, std::string, std::string>> unusable{
      {dataFile("test-server.crt"), dataFile("other.key"), "não corresponde ao certificado"},
      {dataFile("test-server.crt"), missing, "não foi possível ler a chave TLS '" + missing + "': "},
      {dataFile("test-server.key"), dataFile("test-server.key"), "não é um certificado PEM"},
      {dataFile("test-server.crt"), dataFile("test-server.crt"), "não é uma chave privada PEM"}};
  for (const auto& [cert, key, words] : unusable) {
    server::ServerOptions wrong;
    wrong.listen = "127.0.0.1:0";
    wrong.tlsCertFile = cert;
    wrong.tlsKeyFile = key;
    auto failed = server::AppServer::start(unused, server::makeConsolidationObject(), wrong);
    ASSERT_FALSE(failed.ok()) << key;
    EXPECT_NE(failed.error().message.find(words), std::string::npos) << failed.error().message;
  }
}

TEST(DatabaseConnection, LostSessionsAreReportedClearlyAndReopened) {
  if (!postgresAvailable()) GTEST_SKIP() << "QFX_TEST_PG_URL não definida";
  ServerHarness harness(Backend::PostgreSQL);
  auto client = harness.loggedIn();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->invoke("GetParamFilial", {text("0001")}).ok());

  // the database drops every session of the server, as a restart would
  QSqlDatabase db = harness.sql();
  exec(db,
       "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
       "pg_backend_pid()");
  auto failed = client->invoke("GetParamFilial", {text("0001")});
  if (!failed.ok()) {
    EXPECT_TRUE(failed.status.error_code() == grpc::StatusCode::INTERNAL ||
                failed.status.error_code() == grpc::StatusCode::UNAVAILABLE)
        << failed.status.error_message();
    EXPECT_FALSE(failed.status.error_message().empty());
  }
  // from then on every handler thread works on a fresh connection
  for (int i = 0; i < 4; ++i) {
    auto reply = client->invoke("GetParamFilial", {text("0001")});
    ASSERT_TRUE(reply.ok()) << reply.status.error_message();
    EXPECT_EQ(reply.packet().rowCount(), 1u);
  }
}

// The database password never rides on the server's command line: a --db URL
// carrying one is refused, and a password file others can read is refused.
TEST(ServerSecrets, APasswordOnTheCommandLineOrInAnOpenFileIsRefused) {
  const auto run = [](const QStringList& arguments) {
    QProcess server;
    server.start(qfxtest::binPath(QStringLiteral("qfxserver")), arguments);
    EXPECT_TRUE(server.waitForFinished(20000));
    return std::pair{server.exitCode(), QString::fromUtf8(server.readAllStandardError())};
  };
  auto [code, error] = run({"--migrate", "--db", "postgresql://qfx:segredo@127.0.0.1:1/qfx"});
  EXPECT_NE(code, 0);
  EXPECT_TRUE(error.contains("PGPASSWORD")) << error.toStdString();
  EXPECT_FALSE(error.contains("segredo"));

  QTemporaryDir folder;
  QFile file(folder.filePath("senha"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("segredo\n");
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  std::tie(code, error) =
      run({"--migrate", "--db", "sqlite:" + folder.filePath("qfx.db"), "--db-password-file", file.fileName()});
  EXPECT_NE(code, 0);
  EXPECT_TRUE(error.contains("chmod 600")) << error.toStdString();

  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  std::tie(code, error) =
      run({"--migrate", "--db", "sqlite:" + folder.filePath("qfx.db"), "--db-password-file", file.fileName()});
  EXPECT_EQ(code, 0) << error.toStdString();
}

namespace {
// Runs the server executable for one task (migrate, backup, restore); its exit code.
int runServer(const QStringList& arguments) {
  QProcess server;
  server.start(qfxtest::binPath(QStringLiteral("qfxserver")), arguments);
  EXPECT_TRUE(server.waitForFinished(60000));
  return server.exitCode();
}

int64_t countRows(const QString& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}
}  // namespace

namespace {
struct Finished {
  int code = -1;
  QString output;  // standard output and error
};

Finished runProgram(const char* program, const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(qfxtest::binPath(QString::fromStdString(program)), arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << program;
  return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

QProcessEnvironment environmentWith(std::initializer_list<std::pair<const char*, QString>> variables) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QFX_DB_URL", "QFX_DB", "PGPASSWORD"}) environment.remove(QString::fromLatin1(name));
  for (const auto& [name, value] : variables) environment.insert(QString::fromLatin1(name), value);
  return environment;
}

bool ownerOnly(const QString& path) {
  const auto others =
      QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
  return QFileInfo::exists(path) && !(QFile::permissions(path) & others);
}
}  // namespace

// The server and the demo generator find their database the same way: the
// demo fills the database of $QFX_DB as the server serves it, takes its
// password from an owner-only file and never from --db; no message echoes a
// password, an unknown libpq option is named, every file made is the owner's.
TEST(ServerSecrets, BothProgramsReadTheDatabaseAlikeAndNeverShowAPassword) {
  QTemporaryDir folder;
  const QString demoDb = folder.filePath("demo.db");
  const auto plain = environmentWith({});
  for (const char* program : {"qfxserver", "qfxdemo"}) {
    // the server would serve after a good start; the demo has no --migrate
    const QStringList once = program == std::string("qfxserver") ? QStringList{"--migrate"} : QStringList{};
    auto done = runProgram(program, {"--version"}, plain);
    EXPECT_EQ(done.code, 0);
    EXPECT_TRUE(done.output.startsWith(QString::fromLatin1(program) + " ")) << done.output.toStdString();

    done = runProgram(program, once + QStringList{"--db", "postgresql://qfx:segredo@127.0.0.1:1/qfx"}, plain);
    EXPECT_NE(done.code, 0);
    EXPECT_FALSE(done.output.contains("segredo")) << done.output.toStdString();
    for (const char* url : {"postgresql://qfx:segr/edo@127.0.0.1:99999/qfx", "mysql://qfx:segredo@h/qfx"}) {
      done = runProgram(program, once, environmentWith({{"QFX_DB_URL", QString::fromLatin1(url)}}));
      EXPECT_NE(done.code, 0);
      EXPECT_TRUE(done.output.contains("***")) << done.output.toStdString();
      EXPECT_FALSE(done.output.contains("segr")) << done.output.toStdString();
    }
    done = runProgram(program, once + QStringList{"--db", "postgresql://qfx@127.0.0.1:1/qfx?sslmod=require"}, plain);
    EXPECT_NE(done.code, 0);
    EXPECT_TRUE(done.output.contains("sslmod ")) << done.output.toStdString();
  }

  QFile password(folder.filePath("senha"));
  ASSERT_TRUE(password.open(QIODevice::WriteOnly));
  password.write("segredo\n");
  password.close();
  password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
  const auto fromSettings = environmentWith({{"QFX_DB", "sqlite:" + demoDb}});
  auto done = runProgram("qfxdemo", {"--db-password-file", password.fileName()}, fromSettings);
  EXPECT_NE(done.code, 0);
  EXPECT_TRUE(done.output.contains("chmod 600")) << done.output.toStdString();
  EXPECT_FALSE(QFileInfo::exists(demoDb));
  password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  done = runProgram("qfxdemo", {"--db-password-file", password.fileName()}, fromSettings);
  ASSERT_EQ(done.code, 0) << done.output.toStdString();
  EXPECT_GT(countRows(demoDb, "SELECT COUNT(*) FROM FILIAL"), 0) << "the demo filled the database of QFX_DB";
  EXPECT_TRUE(ownerOnly(demoDb));

  const QString copy = folder.filePath("copia.db");
  done = runProgram("qfxserver", {"--backup", copy}, fromSettings);
  ASSERT_EQ(done.code, 0) << done.output.toStdString();
  EXPECT_TRUE(ownerOnly(copy));
}

// The URL's libpq options reach every connection: sslmode=require is refused
// by a server without TLS, and each session names its program.
TEST(DatabaseConnection, TheUrlsLibpqOptionsAreHonoured) {
  if (!postgresAvailable()) GTEST_SKIP() << "QFX_TEST_PG_URL não definida";
  const std::string url = std::getenv("QFX_TEST_PG_URL");
  const auto applicationName = [](const std::string& text) -> std::string {
    server::Database database(*server::DbConfig::parse(text));
    auto db = database.connection();
    if (!db) return "erro: " + db.error().message;
    QSqlQuery q(*db);
    if (!q.exec("SELECT current_setting('application_name')") || !q.next()) return "sem resposta";
    return q.value(0).toString().toStdString();
  };
  EXPECT_EQ(applicationName(url), QCoreApplication::applicationName().toStdString());
  EXPECT_EQ(applicationName(url + "?application_name=caixa"), "caixa");
  server::Database encrypted(*server::DbConfig::parse(url + "?sslmode=require"));
  auto refused = encrypted.connection();
  ASSERT_FALSE(refused.ok()) << "the test server has no TLS";
  EXPECT_NE(refused.error().message.find("SSL"), std::string::npos) << refused.error().message;
}

// The embedded database copied while another connection keeps writing in
// transactions of 50 rows: the copy holds whole transactions only, passes the
// integrity check and restores into a database the server opens; a damaged
// file is refused and the database stays as it was.
TEST(EmbeddedBackup, ALiveDatabaseIsCopiedConsistentlyAndRestored) {
  const auto run = runServer;
  QTemporaryDir folder;
  const QString live = folder.filePath("vivo.db"), copy = folder.filePath("copia.db"),
                restored = folder.filePath("restaurado.db");
  ASSERT_EQ(run({"--migrate", "--db", "sqlite:" + live}), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> batches{0};
  std::thread writer([&] {
    sqlite3* db = nullptr;
    sqlite3_open(live.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS LOTE (N INTEGER)", nullptr, nullptr, nullptr);
    while (!stop) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (int i = 0; i < 50; ++i) sqlite3_exec(db, "INSERT INTO LOTE VALUES (1)", nullptr, nullptr, nullptr);
      if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) ++batches;
    }
    sqlite3_close(db);
  });
  while (batches < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int backedUp = run({"--backup", copy, "--db", "sqlite:" + live});
  stop = true;
  writer.join();
  ASSERT_EQ(backedUp, 0);
  const int64_t copied = countRows(copy, "SELECT COUNT(*) FROM LOTE");
  EXPECT_GT(copied, 0);
  EXPECT_EQ(copied % 50, 0) << "whole transactions only";
  EXPECT_TRUE(QDir(folder.path()).entryList({"*.parcial*"}).isEmpty());

  ASSERT_EQ(run({"--restore", copy, "--db", "sqlite:" + restored}), 0);
  EXPECT_EQ(countRows(restored, "SELECT COUNT(*) FROM LOTE"), copied);
  EXPECT_EQ(run({"--migrate", "--db", "sqlite:" + restored}), 0) << "the server opens the restored database";

  QFile damaged(folder.filePath("danificado.db"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write(QByteArray("SQLite format 3") + QByteArray(4096, '\x5a'));
  damaged.close();
  EXPECT_NE(run({"--restore", damaged.fileName(), "--db", "sqlite:" + restored}), 0);
  EXPECT_EQ(countRows(restored, "SELECT COUNT(*) FROM LOTE"), copied);
}

// A copy taken while consolidations keep posting through a logged-in server:
// it passes the integrity check, holds whole runs only (each run posts the
// 150 items added before it), its balances agree with its stamped items, and
// a server started on it after a restore serves.
TEST(EmbeddedBackup, ACopyTakenWhileConsolidatingHoldsWholeRuns) {
  ServerHarness harness(Backend::SQLite);
  QSqlDatabase db = harness.sql();
  plentyOfStock(db);
  const Books before = readBooks(db);
  auto client = harness.loggedIn();
  constexpr int kSalesPerRun = 50, kItemsPerRun = 3 * kSalesPerRun;
  std::atomic<bool> stop{false}, finished{false};
  std::atomic<int> runs{0};
  std::thread postings([&] {
    QSqlDatabase own = harness.sql();
    Consolidation lateMarch;
    lateMarch.first = QDate(2024, 3, 12);
    lateMarch.last = QDate(2024, 3, 16);
    for (int round = 0; !stop && round < 500; ++round) {
      addSales(own, 10000 + round * kSalesPerRun, kSalesPerRun);
      const PostingReply reply = consolidate(*client, lateMarch);
      if (!reply.call.ok()) {
        ADD_FAILURE() << reply.call.status.error_message();
        break;
      }
      ++runs;
    }
    finished = true;
  });
  while (runs < 3 && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QTemporaryDir folder;
  const QString copy = folder.filePath("copia.db"), restored = folder.filePath("restaurado.db");
  const int backedUp = runServer({"--backup", copy, "--db", harness.testDatabase().url().c_str()});
  stop = true;
  postings.join();
  ASSERT_EQ(backedUp, 0);

  ASSERT_EQ(runServer({"--restore", copy, "--db", "sqlite:" + restored}), 0);
  {
    ChildServer server("sqlite:" + restored.toStdString());
    ASSERT_TRUE(server.started()) << server.failure();
    TestClient onRestored(server.port());
    ASSERT_TRUE(onRestored.login(kManager, kManagerPassword).ok());
    auto branch = onRestored.invoke("GetParamFilial", {text("0001")});
    ASSERT_TRUE(branch.ok()) << branch.status.error_message();
    EXPECT_EQ(branch.packet().rowCount(), 1u);
  }

  server::Database copied(*server::DbConfig::parse("sqlite:" + copy.toStdString()));
  QSqlDatabase inCopy = *copied.connection();
  EXPECT_EQ(scalar(inCopy, "PRAGMA integrity_check"), "ok");
  const Progress posted = progress(inCopy);
  EXPECT_GT(posted.posted, 0);
  EXPECT_EQ(posted.posted % kItemsPerRun, 0) << "a run's items are all in the copy or none";
  EXPECT_LE(posted.items - posted.posted, kItemsPerRun) << "only the sales of the run under way are pending";
  EXPECT_EQ(checkBooks(inCopy, before), "");
  std::printf("cópia com %lld de %lld itens lançados; %d consolidações no total\n", (long long)posted.posted,
              (long long)posted.items, int(runs));
}

// The log tells who posted what and from where: the posting's line names the
// branch, the period, the posting numbers and the items it really posted. A
// caller's megabyte-long method name or operator code leaves a short line.
TEST(ServerLog, NamesThePostingAndThePeerAndCutsWhatCallersSend) {
  TestDatabase base(Backend::SQLite);
  {
    auto database = base.open();
    QSqlDatabase db = *database->connection();
    loadFixture(db);
    plentyOfStock(db);
    addSales(db, 10000, 100);
  }
  ChildServer child(base.url(), {"--log-level", "info"});
  ASSERT_TRUE(child.started()) << child.failure();
  TestClient client(child.port());
  ASSERT_TRUE(client.login(kManager, kManagerPassword).ok());
  Consolidation run;
  run.first = QDate(2024, 3, 12);
  run.last = QDate(2024, 3, 16);
  const PostingReply posted = consolidate(client, run);
  ASSERT_TRUE(posted.call.ok()) << posted.call.status.error_message();
  int64_t items = 0;
  {
    auto database = base.open();
    QSqlDatabase db = *database->connection();
    items = progress(db).posted;
  }
  ASSERT_GT(items, 0);

  const std::string huge(1 << 20, 'x');
  TestClient stranger(child.port());
  EXPECT_FALSE(stranger.invoke(huge + "\n", {}).ok());
  EXPECT_FALSE(stranger.login(huge, "x").ok());
  EXPECT_TRUE(client.invoke("GetParamFilial", {text("0001")}).ok()) << "honest calls go on";

  const QByteArray log = child.log();
  EXPECT_LT(log.size(), 16 * 1024) << "two megabytes of names made a long log";
  QByteArray postingLine;
  for (const QByteArray& line : log.split('\n'))
    if (line.contains("method=SemGeraNF") && line.contains("outcome=ok")) postingLine = line;
  ASSERT_FALSE(postingLine.isEmpty()) << log.toStdString();
  for (const std::string& part :
       {std::string("peer=ipv4:127.0.0.1"), std::string("branch=0001"), std::string("period=2024-03-12..2024-03-16"),
        "postings=" + std::to_string(posted.lastPosting - 4) + ".." + std::to_string(posted.lastPosting),
        "items_posted=" + std::to_string(items)})
    EXPECT_TRUE(postingLine.contains(part.c_str())) << part << " in " << postingLine.toStdString();
  EXPECT_TRUE(log.contains("bytes)")) << "a cut value says so";
  EXPECT_FALSE(log.contains(QByteArray(600, 'x')));
}

namespace {
// One HTTP/1.0 request to the loopback port; the whole answer, headers and all.
std::string httpRequest(int port, const std::string& method, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + path + " HTTP/1.0\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
    }
  }
  ::close(fd);
  return answer;
}
}  // namespace

// The metrics listener is off unless asked for; asked for, it answers GET
// /metrics with the calls by method and outcome, their latency, the logins,
// postings and items posted and the time waited for the database. A caller's
// method name never becomes a series of its own.
TEST(ServerMetrics, CountWhatTheServerDidInThePrometheusFormat) {
  {
    ServerHarness quiet(Backend::SQLite);
    EXPECT_EQ(quiet.server().metricsPort(), 0);
  }
  server::ServerOptions options;
  options.metricsListen = "127.0.0.1:0";
  ServerHarness harness(Backend::SQLite, true, options);
  const int port = harness.server().metricsPort();
  ASSERT_GT(port, 0);
  {
    QSqlDatabase db = harness.sql();
    plentyOfStock(db);
    addSales(db, 10000, 10);
  }
  auto client = harness.client();
  EXPECT_FALSE(client->login(kManager, "errada").ok());
  ASSERT_TRUE(client->login(kManager, kManagerPassword).ok());
  EXPECT_TRUE(client->invoke("GetParamFilial", {text("0001")}).ok());
  EXPECT_FALSE(client->invoke("Metodo" + std::string(100, 'x'), {}).ok());
  Consolidation run;
  run.first = QDate(2024, 3, 12);
  run.last = QDate(2024, 3, 16);
  ASSERT_TRUE(consolidate(*client, run).call.ok());
  QSqlDatabase db = harness.sql();
  const int64_t items = progress(db).posted;
  ASSERT_GT(items, 0);

  const std::string answer = httpRequest(port, "GET", "/metrics");
  ASSERT_EQ(answer.rfind("HTTP/1.", 0), 0u) << answer;
  EXPECT_NE(answer.find(" 200 "), std::string::npos);
  for (const std::string& line :
       {std::string("qfx_calls_total{method=\"GetParamFilial\",outcome=\"ok\"} 1\n"),
        std::string("qfx_calls_total{method=\"unknown\",outcome=\"not_found\"} 1\n"),
        std::string("qfx_calls_total{method=\"SemGeraNF\",outcome=\"ok\"} 1\n"),
        std::string("qfx_call_duration_seconds_count{method=\"GetParamFilial\"} 1\n"),
        std::string("qfx_logins_total{outcome=\"failed\"} 1\n"), std::string("qfx_logins_total{outcome=\"ok\"} 1\n"),
        std::string("qfx_postings_total 5\n"), "qfx_items_posted_total " + std::to_string(items) + "\n",
        std::string("# TYPE qfx_database_wait_seconds_total counter\n")})
    EXPECT_NE(answer.find(line), std::string::npos) << line << "in\n" << answer;
  EXPECT_EQ(answer.find("xxxx"), std::string::npos) << "a caller's method name became a label";
  EXPECT_NE(httpRequest(port, "GET", "/").find(" 404 "), std::string::npos);
  EXPECT_NE(httpRequest(port, "DELETE", "/metrics").find(" 405 "), std::string::npos);

  server::ServerOptions wrong;
  wrong.listen = "127.0.0.1:0";  // the default port may be another server's
  wrong.metricsListen = "127.0.0.1:porta";
  server::Database unused(*server::DbConfig::parse("sqlite:/nonexistent/none.db"));
  auto refused = server::AppServer::start(unused, server::makeConsolidationObject(), wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("--metrics"), std::string::npos) << refused.error().message;
}

namespace {
// A process's peak resident memory, in KiB, from /proc.
int64_t peakKilobytes(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}
}  // namespace

// Strangers flood the server with requests larger than any call needs (80 MB
// method names, without a session): each is refused as too large, the
// server's memory and its log stay small, and an honest client's calls go on
// meanwhile.
TEST(UnauthenticatedFlood, OversizedRequestsAreRefusedAndHoldNothing) {
  TestDatabase base(Backend::SQLite);
  {
    auto database = base.open();
    QSqlDatabase db = *database->connection();
    loadFixture(db);
  }
  ChildServer child(base.url(), {"--log-level", "info"});
  ASSERT_TRUE(child.started()) << child.failure();
  TestClient honest(child.port());
  ASSERT_TRUE(honest.login(kManager, kManagerPassword).ok());
  ASSERT_TRUE(honest.invoke("GetParamFilial", {text("0001")}).ok());
  const int64_t before = peakKilobytes(child.pid());

  std::atomic<int> tooLarge{0}, honestOk{0};
  std::atomic<bool> flooding{true};
  std::vector<std::thread> strangers;
  for (int t = 0; t < 4; ++t)
    strangers.emplace_back([&] {
      TestClient stranger(child.port());
      for (int i = 0; i < 2; ++i) {
        const auto reply = stranger.invoke(std::string(80 << 20, 'm'), {}, std::chrono::seconds(60));
        tooLarge += reply.status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED;
      }
    });
  std::thread calls([&] {
    while (flooding) {
      honestOk += honest.invoke("GetParamFilial", {text("0001")}).ok();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (auto& t : strangers) t.join();
  flooding = false;
  calls.join();

  const int64_t growthKb = peakKilobytes(child.pid()) - before;
  const QByteArray log = child.log();
  std::printf(
      "8 pedidos de 80 MB: recusados %d, memória de pico do servidor +%lld KiB, log %lld bytes, %d chamadas "
      "honestas no meio\n",
      tooLarge.load(), (long long)growthKb, (long long)log.size(), honestOk.load());
  EXPECT_EQ(tooLarge, 8);
  EXPECT_GT(honestOk, 0);
  EXPECT_TRUE(honest.invoke("GetParamFilial", {text("0001")}).ok());
  // gRPC reads a message before it can tell its size is too large, but keeps
  // none: less than the four requests in flight at once would take held
#if defined(__SANITIZE_ADDRESS__)
  const int64_t quarantineKb = 256 * 1024;  // AddressSanitizer keeps freed memory aside (256 MB by default)
#else
  const int64_t quarantineKb = 0;
#endif
  EXPECT_LT(growthKb, 4 * 80 * 1024 + quarantineKb) << "the server held the requests";
  EXPECT_LT(log.size(), 64 * 1024);
}

// A peer whose calls without a session keep being refused is held back: its
// next session-less calls are refused at once, with one warning in the log,
// while the logged-in clients at the same address go on.
TEST(UnauthenticatedFlood, CallsWithoutASessionFromOnePeerAreHeldBack) {
  server::ServerOptions options;
  options.loginThrottle.strangerFailures = 5;
  options.loginThrottle.firstDelay = std::chrono::seconds(60);
  ServerHarness harness(Backend::SQLite, true, options);
  auto honest = harness.loggedIn();
  TestClient stranger(harness.port());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(stranger.invoke("GetParamFilial", {text("0001")}).status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  const auto held = stranger.invoke("GetParamFilial", {text("0001")});
  EXPECT_EQ(held.status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << held.status.error_message();
  EXPECT_NE(held.status.error_message().find("sem sessão"), std::string::npos) << held.status.error_message();
  EXPECT_TRUE(honest->invoke("GetParamFilial", {text("0001")}).ok()) << "a client with a session goes on";
  stranger.setToken("forjado");
  EXPECT_EQ(stranger.invoke("GetParamFilial", {text("0001")}).status.error_code(), grpc::StatusCode::UNAUTHENTICATED)
      << "a call with a token is checked, not held back";
}
