// test_servers.h - launchers for the Debian servers the network tests talk
// to, on loopback only: nginx (HTTP and HTTPS), squid (HTTP proxy),
// microsocks (SOCKS5), dante (SOCKS4 and SOCKS5), dnsmasq (DNS) and
// openssl s_server (TLS), plus a test certificate authority made with the
// openssl tool.
//
// Every server runs in the foreground in its own process group, with its
// own configuration, pid file, logs and prefix in a private temporary
// folder (made readable, and for squid writable, for daemons that drop
// root); system configurations and services are never used. Servers that
// cannot report a port-0 bind are started on a port picked free just
// before and started again on another port when they fail to bind it. A
// server is ready once its own process holds the bound socket (read from
// /proc), so a port that another process took is never mistaken for it.
// Stopping signals the whole process group and reaps every member.
//
// Thread safety: a launcher is used by one thread. Servers are processes,
// not threads.
#ifndef QXUF_TESTS_SUPPORT_TEST_SERVERS_H
#define QXUF_TESTS_SUPPORT_TEST_SERVERS_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qxuf_test {

// Returns the full path of program `name` (PATH, then /usr/sbin and /sbin),
// or "" when it is not installed.
std::string findProgram(const std::string& name);

// Runs `argv` (argv[0] a program name) to its end with its output in
// `outputFile`. Returns its exit status, or -1 when it could not run.
int runProgram(const std::vector<std::string>& argv, const std::string& outputFile);

// The folder under which server folders are made. Daemons that drop root
// (squid to "proxy", nginx workers, dnsmasq) read and write their folders as
// another user, who must be able to walk every folder above them, and a build
// tree or the caller's temporary folder may be private (0700): so this is one
// folder under /tmp open to all and sticky, as /tmp itself. Made when missing.
std::filesystem::path serverRoot();

// One server process and its private folder.
class ServerProcess {
 public:
  ServerProcess();
  virtual ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::filesystem::path& folder() const { return dir_.path(); }
  std::string pathOf(const std::string& name) const { return dir_.pathOf(name); }
  pid_t pid() const { return pid_; }
  bool running();
  // Stops the process group: SIGTERM, SIGKILL after `graceMs`. Returns
  // true when the server ended on SIGTERM within the grace time.
  bool stop(int graceMs = 10000);
  // The server's output and log files, for failure messages.
  std::string describe() const;
  // Why the last start failed ("" after a good start).
  const std::string& failure() const { return failure_; }

 protected:
  // Starts `argv` in a new process group, output to "output.log".
  bool spawn(const std::vector<std::string>& argv);
  enum class Wait { kReady, kExited, kTimedOut };
  // Waits until the process holds a socket bound to `port` (listening TCP,
  // or UDP with `udp`), exits, or `timeoutMs` passes.
  Wait waitBound(uint16_t port, bool udp, int timeoutMs);
  // Picks a free port, lets `prepare` write the configuration for it and
  // return the command, and starts it, again on other ports when the
  // server exits before it is bound. Returns the port, or 0 (failure() says why).
  uint16_t startOnFreePort(bool udp, const std::function<std::vector<std::string>(uint16_t)>& prepare);
  // Writes `text` to `name` in the folder (mode 0644). Returns its path.
  std::string writeFile(const std::string& name, const std::string& text) const;
  // Hands the folder to `user` when running as root (for daemons that write there).
  void giveFolderTo(const char* user) const;
  // Names of log files describe() shows.
  std::vector<std::string> logs_;
  std::string failure_;

 private:
  void reap(int timeoutMs);

  TempDir dir_;
  pid_t pid_ = -1;
};

// A certificate authority made at test time (EC P-256, SHA-256) and the
// server certificates it issues.
class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  bool ok() const { return ok_; }
  const std::string& failure() const { return failure_; }
  std::string caFile() const { return dir_.pathOf("ca.pem"); }
  // Issues a certificate for `name` with the subject alternative names
  // `altNames` ("DNS:localhost,IP:127.0.0.1,IP:::1" by default; "" for no
  // subjectAltName extension at all) into "<name>.pem" and "<name>.key",
  // valid for `days` (-1: expired since yesterday), with the subject's
  // common name `commonName` ("" for `name`). Returns false (failure()
  // says why) on error.
  bool issue(const std::string& name, const std::string& altNames = "DNS:localhost,IP:127.0.0.1,IP:::1",
             int days = 2, const std::string& commonName = "");
  std::string certFile(const std::string& name) const { return dir_.pathOf(name + ".pem"); }
  std::string keyFile(const std::string& name) const { return dir_.pathOf(name + ".key"); }

 private:
  bool run(const std::vector<std::string>& argv);

  TempDir dir_;
  bool ok_ = false;
  std::string failure_;
};

// nginx answering "GET /" with 200 and "hello from nginx\n", on
// 127.0.0.1 plain and, with a certificate, also over HTTPS.
class NginxServer : public ServerProcess {
 public:
  // Starts it; `serverConfig` goes into the server block as it is. With
  // `certFile` and `keyFile` set an HTTPS listener is added. Returns the
  // plain port, or 0.
  uint16_t start(const std::string& serverConfig = "", const std::string& certFile = "",
                 const std::string& keyFile = "");
  uint16_t port() const { return port_; }
  uint16_t tlsPort() const { return tlsPort_; }

 private:
  uint16_t port_ = 0;
  uint16_t tlsPort_ = 0;
};

// squid as an HTTP proxy on 127.0.0.1 for clients on loopback, allowing
// CONNECT to any port from 1024 up; `extraConfig` is appended.
class SquidServer : public ServerProcess {
 public:
  uint16_t start(const std::string& extraConfig = "");
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
};

// microsocks (SOCKS5) on 127.0.0.1, with user name and password when given.
class MicrosocksServer : public ServerProcess {
 public:
  uint16_t start(const std::string& user = "", const std::string& password = "");
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
};

// dante (SOCKS4 and SOCKS5 without authentication) on 127.0.0.1, passing
// connections to loopback addresses only.
class DanteServer : public ServerProcess {
 public:
  uint16_t start();
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
};

// dnsmasq on 127.0.0.1 (UDP and TCP) answering only from its options
// (`records`, e.g. "--host-record=peer.test,127.0.0.5"); it reads no
// resolv.conf and no hosts file and forwards nothing.
class DnsmasqServer : public ServerProcess {
 public:
  uint16_t start(const std::vector<std::string>& records);
  // The same on `address` (a 127.0.0.x the test holds, see
  // loopback_address.h) and port 53. Returns 53, or 0.
  uint16_t startAt(const std::string& address, const std::vector<std::string>& records);
  uint16_t port() const { return port_; }

 private:
  std::vector<std::string> arguments(const std::string& address, uint16_t port,
                                     const std::vector<std::string>& records) const;
  uint16_t port_ = 0;
};

// openssl s_server on `host` with the given certificate, port chosen by the
// system (read from its "ACCEPT" line); `extraArguments` are appended
// (e.g. "-www").
class OpensslTlsServer : public ServerProcess {
 public:
  uint16_t start(const std::string& certFile, const std::string& keyFile,
                 const std::vector<std::string>& extraArguments = {},
                 const std::string& host = "127.0.0.1");
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
};

}  // namespace qxuf_test

#endif
