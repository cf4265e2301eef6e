#include "rpc/server.h"

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "rpc/bind_probe.h"
#include <proto/rpc_runtime.h>

namespace qfx::server {

namespace {

// The largest request a call needs: the list texts of two million sales
// (what the client itself accepts in a reply). Whoever sends it, the server
// holds it whole before it can tell an unauthenticated caller.
constexpr int kMaxRequestBytes = 64 * 1024 * 1024;

Result<std::string> readFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return invalidArgument(std::string("não foi possível ler ") + what + " '" + path + "': " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// gRPC says only that it could not listen when the certificate or the key
// cannot be used: each problem is told here, before it is asked.
Status checkKeyPair(const std::string& certText, const std::string& keyText, const ServerOptions& options) {
  const auto bio = [](const std::string& text) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free);
  };
  // an encrypted key would have OpenSSL ask for its passphrase on the terminal
  pem_password_cb* noPassphrase = [](char*, int, int, void*) { return 0; };
  const std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio(certText).get(), nullptr, noPassphrase, nullptr), &X509_free);
  if (!cert)
    return invalidArgument("o certificado TLS '" + options.tlsCertFile +
                           "' não é um certificado PEM (-----BEGIN CERTIFICATE-----)");
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio(keyText).get(), nullptr, noPassphrase, nullptr), &EVP_PKEY_free);
  ERR_clear_error();
  if (!key)
    return invalidArgument("a chave TLS '" + options.tlsKeyFile +
                           "' não é uma chave privada PEM sem senha (-----BEGIN PRIVATE KEY-----)");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return invalidArgument("a chave TLS '" + options.tlsKeyFile + "' não corresponde ao certificado '" +
                           options.tlsCertFile + "'");
  }
  return success();
}

Result<std::shared_ptr<grpc::ServerCredentials>> credentials(const ServerOptions& options) {
  if (options.tlsCertFile.empty() && options.tlsKeyFile.empty()) return grpc::InsecureServerCredentials();
  if (options.tlsCertFile.empty() || options.tlsKeyFile.empty())
    return invalidArgument("TLS precisa do certificado e da chave (--tls-cert e --tls-key)");
  auto cert = readFile(options.tlsCertFile, "o certificado TLS");
  if (!cert) return cert.error();
  auto key = readFile(options.tlsKeyFile, "a chave TLS");
  if (!key) return key.error();
  if (auto pair = checkKeyPair(*cert, *key, options); !pair) return pair.error();
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back({*key, *cert});
  return grpc::SslServerCredentials(ssl);
}

std::string hostOf(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  return colon == std::string::npos ? listen : listen.substr(0, colon);
}

}  // namespace

Result<std::unique_ptr<AppServer>> AppServer::start(Database& database, Dispatcher object,
                                                    const ServerOptions& options) {
  auto creds = credentials(options);
  if (!creds) return creds.error();
  std::unique_ptr<AppServer> server(new AppServer());
  server->service_ = std::make_unique<ApplicationService>(database, std::move(object), options.sessionLifetimeSeconds,
                                                          options.maxThreads, options.loginThrottle);
  rpc::prepareRuntime();
  // ours, answered on the call threads (see HealthService), not gRPC's built-in one
  grpc::EnableDefaultHealthCheckService(false);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(options.listen, *creds, &server->port_);
  // a port already taken is an error: gRPC would share it with the other
  // process (SO_REUSEPORT), and the hosts' calls would be split between the
  // two servers, an old one left running among them
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(server->service_.get());
  builder.RegisterService(&server->health_);
  builder.SetMaxReceiveMessageSize(kMaxRequestBytes);
  // gRPC refuses a call it has no thread for (RESOURCE_EXHAUSTED); its
  // threads only wait for the database workers, so give it plenty.
  grpc::ResourceQuota quota("qfxserver");
  quota.SetMaxThreads(options.maxThreads + options.maxWaitingCalls);
  // what the connections' buffers may hold at once: past it gRPC cancels
  // calls still arriving (RESOURCE_EXHAUSTED), so a flood of large requests
  // cannot take the machine's memory
  quota.Resize(options.maxRequestMemoryBytes);
  builder.SetResourceQuota(quota);
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS,
                              waitingThreadsFor(options.maxThreads));
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || server->port_ == 0) {
    const std::string reason = bindFailureReason(options.listen);
    return Error{ErrorKind::Unavailable,
                 "não foi possível escutar em " + options.listen + (reason.empty() ? "" : ": " + reason)};
  }
  server->host_ = hostOf(options.listen);
  if (!options.metricsListen.empty()) {
    auto metrics = MetricsEndpoint::start(options.metricsListen, server->service_->metrics());
    if (!metrics) return metrics.error();
    server->metrics_ = std::move(*metrics);
    log::write(log::Level::Info, "metrics_listening",
               {{"address", options.metricsListen}, {"port", std::to_string(server->metrics_->port())}});
  }
  server->healthWatch_ =
      std::make_unique<HealthWatch>(database, server->service_->sessions(), server->health_, options.health);
  log::write(log::Level::Info, "listening",
             {{"address", server->address()},
              {"tls", options.tlsCertFile.empty() ? "off" : "on"},
              {"database", database.config().describe()}});
  return server;
}

AppServer::~AppServer() { shutdown(); }

std::string AppServer::address() const { return host_ + ":" + std::to_string(port_); }

void AppServer::shutdown(std::chrono::milliseconds grace) {
  if (!server_) return;
  healthWatch_.reset();
  health_.setServing(false);
  server_->Shutdown(std::chrono::system_clock::now() + grace);
  server_->Wait();
  server_.reset();
}

void AppServer::wait() {
  if (server_) server_->Wait();
}

}  // namespace qfx::server
