// Launchers for the Debian test servers and the test certificate authority.
#include "support/test_servers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/net_peers.h"

// Runs real server programs as child processes for tests, and makes short-lived certificates with
// the openssl tool. In the usual path, a launcher's start() gives startOnFreePort() a callback
// that writes a configuration for the offered port and returns the command line; spawn() then
// starts it as leader of a new process group, and waitBound() polls /proc until that very process
// holds the socket. dnsmasq on port 53 and openssl s_server call spawn() directly, because their
// port is not picked here. The launchers share pid_, logs_ and failure_ through the base class:
// pid_ is -1 when there is nothing to stop, and failure text has to be collected before the next
// spawn() truncates output.log.
extern char** environ;

namespace qxuf_test {

namespace {

using Clock = std::chrono::steady_clock;

// Applies to each wait, not to the whole start: nginx with TLS can wait this long for the plain
// port and again for the TLS port.
constexpr int kStartTimeoutMs = 30000;
// Only a server that exits before binding uses up a further attempt; a timeout ends the series at
// once.
constexpr int kStartAttempts = 5;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// A file that cannot be opened reads as "", so describe() can name a log the server has not
// created yet.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Orphans of a server (its workers, once the master is gone) become this
// process's children, so that stop() can reap every member of the group.
void becomeSubreaper() {
  // The subreaper setting belongs to the whole process, so one call serves every launcher. prctl
  // is variadic and reads its arguments as longs, hence the L suffixes.
  static std::once_flag once;
  std::call_once(once, [] { prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); });
}

// Starts `argv` with standard input from /dev/null and standard output and
// error into `outputFile`, in a new process group when `ownGroup`. Returns
// the process id or -1.
pid_t spawnProgram(const std::vector<std::string>& argv, const std::string& outputFile, bool ownGroup) {
  // The child gets the resolved path as argv[0]. at(0) throws std::out_of_range on an empty
  // command.
  std::string program = findProgram(argv.at(0));
  if (program.empty()) return -1;
  std::vector<char*> arguments;
  arguments.push_back(program.data());
  // posix_spawn wants pointers to non-const characters, so the arguments are copied. Neither
  // `rest` nor `program` may change or go out of scope before the call, because `arguments` only
  // points into them.
  std::vector<std::string> rest(argv.begin() + 1, argv.end());
  for (std::string& argument : rest) arguments.push_back(argument.data());
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC drops the output of the previous run in the same folder, so startOnFreePort() calls
  // describe() before it tries again.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added: descriptor 1 must already be the output file
  // when it is copied to 2, or errors would go to this process's own standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  // A child inherits the blocked signals of the calling thread. With an empty mask SIGTERM reaches
  // the server even if the test blocks it, which stop() relies on.
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so those that servers use for shutdown, reload and
  // worker handling are put back to their default action.
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signal);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid. This is what lets stop() and
    // reap() address the whole group as -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and the pid is meaningful only
  // when it returns 0.
  int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

// Returns the inodes of sockets bound to `port`: listening TCP sockets, or
// any UDP socket with `udp`, of either family.
std::vector<unsigned long> boundInodes(uint16_t port, bool udp) {
  std::vector<unsigned long> inodes;
  const char* files[2] = {udp ? "/proc/net/udp" : "/proc/net/tcp", udp ? "/proc/net/udp6" : "/proc/net/tcp6"};
  // A table that does not exist, such as the IPv6 one on a kernel without IPv6, simply yields no
  // lines.
  for (const char* file : files) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      unsigned localPort = 0;
      unsigned state = 0;
      unsigned long inode = 0;
      // Starred fields are skipped and not counted, so a complete line gives 3. For "0:
      // 0100007F:1F90 00000000:0000 0A ..." the local port is read as hex 1F90 = 8080, the state
      // as 0A, and the inode as the decimal number after the uid and timeout.
      if (std::sscanf(line.c_str(), " %*d: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x %*x:%*x %*x:%*x %*x %*d %*d %lu",
                      &localPort, &state, &inode) != 3) {
        continue;
      }
      // 0x0A is the TCP listening state, which keeps out connections that merely use the port as
      // their local end. UDP has no such state, so any bound socket counts.
      if (localPort == port && (udp || state == 0x0A) && inode != 0) inodes.push_back(inode);
    }
  }
  return inodes;
}

// Returns true when process `pid` holds one of the sockets `inodes`.
bool holdsSocket(pid_t pid, const std::vector<unsigned long>& inodes) {
  if (inodes.empty()) return false;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(folder.c_str());
  // The folder cannot be opened once the process is gone; waitBound() then finds out through
  // running().
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    // readlink adds no terminator. The zero-filled buffer with one byte held back supplies it, and
    // longer targets are cut, which does no harm since a socket link is short.
    char target[64] = {};
    std::string link = folder + "/" + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    unsigned long inode = 0;
    if (length > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) {
      for (unsigned long wanted : inodes) found = found || wanted == inode;
    }
  }
  closedir(listing);
  return found;
}

bool runningAsRoot() { return geteuid() == 0; }

}  // namespace

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The system folders come last so that PATH wins; they are added because an ordinary user's PATH
  // often lacks the sbin folders where daemons live.
  folders += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream list(folders);
  std::string folder;
  while (std::getline(list, folder, ':')) {
    // An empty PATH element traditionally means the current folder; here it is passed over. An
    // unset PATH also produces one, from the leading ':'.
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int runProgram(const std::vector<std::string>& argv, const std::string& outputFile) {
  pid_t pid = spawnProgram(argv, outputFile, false);
  if (pid < 0) return -1;
  int status = 0;
  // A signal handler in the test may interrupt the wait; only EINTR is retried, any other error
  // would repeat forever.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program killed by a signal has no exit status and gives -1, the same as one that could not
  // start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path serverRoot() {
  const char* root = "/tmp/qxuf-test-servers";
  // mkdir filters its mode through the umask, so the mode is set again by chmod. Only the call
  // that made the folder does this, since an existing one may belong to another user.
  if (mkdir(root, 01777) == 0) chmod(root, 01777);
  return root;
}

ServerProcess::ServerProcess() : dir_(serverRoot()) {
  // Daemons that drop root must read their configuration here.
  chmod(dir_.path().c_str(), 0755);
}

// Runs before dir_ is destroyed, so the processes are stopped while their folder still exists.
ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::spawn(const std::vector<std::string>& argv) {
  becomeSubreaper();
  pid_ = spawnProgram(argv, pathOf("output.log"), true);
  if (pid_ < 0) {
    failure_ = argv.at(0) + " is not installed or cannot run: run scripts/install-deps.sh";
    return false;
  }
  return true;
}

bool ServerProcess::running() {
  // The guard matters beyond "no server": waitpid(-1) would reap any child of the test process.
  if (pid_ <= 1) return false;
  // 0 means still running. The call that sees the end also reaps the process, and later calls fail
  // with ECHILD, which counts as not running too; stop() has to expect that.
  return waitpid(pid_, nullptr, WNOHANG) == 0;
}

ServerProcess::Wait ServerProcess::waitBound(uint16_t port, bool udp, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // Only the spawned process itself is examined, not its children, so each server must stay in
    // the foreground: one that forked into the background would be reported as exited.
    if (holdsSocket(pid_, boundInodes(port, udp))) return Wait::kReady;
    if (!running()) return Wait::kExited;
    pause();
  }
  return Wait::kTimedOut;
}

void ServerProcess::reap(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    pid_t got = waitpid(-pid_, nullptr, WNOHANG);
    // No pause after a reaped child: all members that have already ended are collected in one go.
    if (got > 0) continue;
    // Signal 0 only asks whether the group has members. Zombies count as members, so ESRCH means
    // that everything is both dead and reaped.
    if (kill(-pid_, 0) != 0 && errno == ESRCH) return;
    // Sent again on every round, which also catches a member forked after the previous signal.
    kill(-pid_, SIGKILL);
    pause();
  }
}

bool ServerProcess::stop(int graceMs) {
  // Makes a second stop() harmless, for instance the destructor's after an explicit one, and keeps
  // kill() away from -1, which would signal every process the user may signal.
  if (pid_ <= 1) return true;
  kill(-pid_, SIGTERM);
  bool ended = false;
  auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
  while (!ended && Clock::now() < deadline) {
    pid_t got = waitpid(pid_, nullptr, WNOHANG);
    // ECHILD means running() had already reaped the leader, so it counts as ended; an interrupted
    // wait does not and is tried again.
    ended = got == pid_ || (got < 0 && errno == ECHILD);
    if (!ended) pause();
  }
  // Needed even after a clean end, because workers can outlive the leader; a leader that ignored
  // SIGTERM is killed here.
  reap(5000);
  pid_ = -1;
  return ended;
}

std::string ServerProcess::describe() const {
  std::string text = "folder " + folder().string() + "\n--- output.log\n" + readWhole(pathOf("output.log"));
  for (const std::string& log : logs_) text += "--- " + log + "\n" + readWhole(pathOf(log));
  return text;
}

uint16_t ServerProcess::startOnFreePort(
    bool udp, const std::function<std::vector<std::string>(uint16_t)>& prepare) {
  failure_.clear();
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    uint16_t port = pickFreePort("127.0.0.1", udp);
    if (port == 0) {
      failure_ = "no free port";
      return 0;
    }
    // `prepare` runs for every attempt, so the configuration names the new port. A failed spawn is
    // not retried, as another port would not make the program appear.
    if (!spawn(prepare(port))) return 0;
    Wait state = waitBound(port, udp, kStartTimeoutMs);
    if (state == Wait::kReady) return port;
    // The logs are read while they still belong to this attempt.
    failure_ = std::string(state == Wait::kExited ? "exited before binding its port "
                                                  : "did not bind its port ") +
               std::to_string(port) + "\n" + describe();
    stop();
    // A server that is alive but unbound did not lose a race for the port, so another port is not
    // tried.
    if (state == Wait::kTimedOut) return 0;
  }
  return 0;
}

std::string ServerProcess::writeFile(const std::string& name, const std::string& text) const {
  std::string path = pathOf(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), 0644);
  return path;
}

void ServerProcess::giveFolderTo(const char* user) const {
  // Without root the daemon runs as the caller, who already owns the folder, and chown would be
  // refused.
  if (!runningAsRoot()) return;
  const passwd* entry = getpwnam(user);
  if (entry == nullptr) return;
  if (chown(folder().c_str(), entry->pw_uid, entry->pw_gid) != 0) return;
  DIR* listing = opendir(folder().c_str());
  if (listing == nullptr) return;
  while (dirent* item = readdir(listing)) {
    // Besides hidden files this skips "." and "..", and ".." would hand over the shared server
    // root.
    if (item->d_name[0] == '.') continue;
    std::string path = pathOf(item->d_name);
    if (chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0) break;
  }
  closedir(listing);
}

TestCertificateAuthority::TestCertificateAuthority() : dir_(serverRoot()) {
  chmod(dir_.path().c_str(), 0755);
  // The key must exist before the self-signed certificate is made from it; && stops at the first
  // failure, so failure_ describes that step.
  ok_ = run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             dir_.pathOf("ca.key")}) &&
        run({"openssl", "req", "-x509", "-new", "-key", dir_.pathOf("ca.key"), "-sha256", "-days", "2",
             "-subj", "/CN=libqxuf test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign", "-out", caFile()});
}

bool TestCertificateAuthority::run(const std::vector<std::string>& argv) {
  std::string output = dir_.pathOf("openssl.log");
  if (runProgram(argv, output) == 0) return true;
  // argv.at(1) is the openssl subcommand, so the text reads "openssl genpkey failed: ...". The log
  // is overwritten by each run and therefore holds only this one's output.
  failure_ = "openssl " + argv.at(1) + " failed: " + readWhole(output);
  return false;
}

bool TestCertificateAuthority::issue(const std::string& name, const std::string& altNames, int days,
                                     const std::string& commonName) {
  if (!ok_) return false;
  const std::string request = dir_.pathOf(name + ".csr");
  const std::string extensions = dir_.pathOf(name + ".ext");
  // The extensions go to the signing step through a file because `openssl x509 -req` does not take
  // them over from the request by default.
  std::ofstream(extensions) << (altNames.empty() ? "" : "subjectAltName=" + altNames + "\n")
                            << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\n";
  // Key, request and signature build on each other's files, so the order is fixed and a failure
  // skips the rest.
  bool issued =
      run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
           keyFile(name)}) &&
      run({"openssl", "req", "-new", "-key", keyFile(name), "-subj", "/CN=" + (commonName.empty() ? name : commonName),
           "-out", request}) &&
      run({"openssl", "x509", "-req", "-in", request, "-CA", caFile(), "-CAkey", dir_.pathOf("ca.key"),
           "-CAcreateserial", "-sha256", "-days", std::to_string(days), "-extfile", extensions, "-out", certFile(name)});
  if (issued) {
    chmod(keyFile(name).c_str(), 0644);  // a test key, read by servers that drop root
    chmod(certFile(name).c_str(), 0644);
  }
  return issued;
}

uint16_t NginxServer::start(const std::string& serverConfig, const std::string& certFile,
                            const std::string& keyFile) {
  // Both files are needed; with only one of them the server is started plain.
  const bool tls = !certFile.empty() && !keyFile.empty();
  logs_ = {"error.log"};
  port_ = startOnFreePort(false, [&](uint16_t port) {
    // Picked anew on each attempt, since a taken TLS port makes nginx exit just as a taken plain
    // port does.
    tlsPort_ = tls ? pickFreePort() : 0;
    std::string tlsListen;
    if (tls) {
      tlsListen = "    listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n    ssl_certificate " +
                  certFile + ";\n    ssl_certificate_key " + keyFile + ";\n";
    }
    const std::string dir = folder().string();
    // "daemon off" keeps the master, which opens the listeners, as the spawned process. All
    // temporary paths are set so that nginx does not fall back to its built-in system folders.
    writeFile("nginx.conf",
              "daemon off;\nmaster_process on;\nworker_processes 1;\npid " + dir + "/nginx.pid;\n"
              "error_log " + dir + "/error.log notice;\nevents { worker_connections 64; }\nhttp {\n"
              "  access_log " + dir + "/access.log;\n  default_type text/plain;\n"
              "  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir + "/proxy;\n"
              "  fastcgi_temp_path " + dir + "/fastcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n"
              "  scgi_temp_path " + dir + "/scgi;\n  server {\n    listen 127.0.0.1:" +
              std::to_string(port) + ";\n" + tlsListen +
              "    location = / { return 200 \"hello from nginx\\n\"; }\n" + serverConfig + "\n  }\n}\n");
    // -e names the error log for messages nginx writes before it has read the configuration.
    return std::vector<std::string>{"nginx", "-p", dir + "/", "-c", dir + "/nginx.conf", "-e",
                                    dir + "/error.log"};
  });
  // startOnFreePort() has checked only the plain port, so the TLS port gets its own wait.
  if (port_ != 0 && tls && waitBound(tlsPort_, false, kStartTimeoutMs) != Wait::kReady) {
    failure_ = "nginx did not bind its TLS port\n" + describe();
    stop();
    port_ = 0;
  }
  return port_;
}

uint16_t SquidServer::start(const std::string& extraConfig) {
  logs_ = {"cache.log"};
  port_ = startOnFreePort(false, [&](uint16_t port) {
    const std::string dir = folder().string();
    // `extraConfig` stands after the acl lines and before the http_access rules: it can use those
    // names, and since squid takes the first matching http_access rule, its own rules win.
    writeFile("squid.conf",
              "http_port 127.0.0.1:" + std::to_string(port) + "\n"
              "pid_filename " + dir + "/squid.pid\n"
              "cache_log " + dir + "/cache.log\n"
              "access_log stdio:" + dir + "/access.log\n"
              "cache_store_log none\ncoredump_dir " + dir + "\n"
              "netdb_filename none\npinger_enable off\nicp_port 0\nhtcp_port 0\n"
              "visible_hostname localhost\ndns_nameservers 127.0.0.1\n"
              "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n"
              "acl localnet src 127.0.0.0/8 ::1\n"
              "acl SSL_ports port 1024-65535\nacl CONNECT method CONNECT\n" + extraConfig + "\n"
              "http_access deny CONNECT !SSL_ports\nhttp_access allow localnet\nhttp_access deny all\n");
    // Must follow writeFile(), because only files that already exist change owner.
    giveFolderTo("proxy");  // squid drops root to "proxy" and writes its logs here
    return std::vector<std::string>{"squid", "-N", "-f", dir + "/squid.conf"};
  });
  return port_;
}

uint16_t MicrosocksServer::start(const std::string& user, const std::string& password) {
  port_ = startOnFreePort(false, [&](uint16_t port) {
    std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    return argv;
  });
  return port_;
}

uint16_t DanteServer::start() {
  logs_ = {"sockd.log"};
  port_ = startOnFreePort(false, [&](uint16_t port) {
    const std::string dir = folder().string();
    // Only root can switch users, so these lines are left out for an ordinary user.
    std::string users = runningAsRoot() ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
    writeFile("sockd.conf",
              "logoutput: " + dir + "/sockd.log\ninternal: 127.0.0.1 port = " + std::to_string(port) +
              "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n" + users +
              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
              "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n");
    return std::vector<std::string>{"danted", "-f", dir + "/sockd.conf", "-p", dir + "/sockd.pid", "-N", "1"};
  });
  return port_;
}

std::vector<std::string> DnsmasqServer::arguments(const std::string& address, uint16_t port,
                                                  const std::vector<std::string>& records) const {
  const std::string dir = folder().string();
  // --bind-interfaces binds just the given address instead of the wildcard, so servers on
  // different loopback addresses can share a port.
  std::vector<std::string> argv{"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                "--port=" + std::to_string(port), "--listen-address=" + address,
                                "--bind-interfaces", "--no-resolv", "--no-hosts", "--no-poll",
                                "--pid-file=" + dir + "/dnsmasq.pid",
                                "--log-facility=" + dir + "/dnsmasq.log", "--log-queries"};
  argv.insert(argv.end(), records.begin(), records.end());
  return argv;
}

uint16_t DnsmasqServer::start(const std::vector<std::string>& records) {
  logs_ = {"dnsmasq.log"};
  // Readiness is judged by the UDP socket.
  port_ = startOnFreePort(true, [&](uint16_t port) { return arguments("127.0.0.1", port, records); });
  return port_;
}

uint16_t DnsmasqServer::startAt(const std::string& address, const std::vector<std::string>& records) {
  logs_ = {"dnsmasq.log"};
  failure_.clear();
  port_ = 0;
  // The port is fixed, so there is no retry: a conflict or a missing right to bind port 53 ends
  // the start, and describe() shows what dnsmasq said.
  if (!spawn(arguments(address, 53, records))) return 0;
  const Wait state = waitBound(53, true, kStartTimeoutMs);
  if (state != Wait::kReady) {
    failure_ = "dnsmasq did not bind " + address + ":53\n" + describe();
    stop();
    return 0;
  }
  port_ = 53;
  return port_;
}

uint16_t OpensslTlsServer::start(const std::string& certFile, const std::string& keyFile,
                                 const std::vector<std::string>& extraArguments, const std::string& host) {
  failure_.clear();
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes
  // "[::1]:0". Port 0 lets the system choose.
  const std::string accept = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":0";
  std::vector<std::string> argv{"openssl", "s_server", "-accept", accept, "-cert", certFile, "-key", keyFile};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  if (!spawn(argv)) return 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (Clock::now() < deadline && running()) {
    std::string output = readWhole(pathOf("output.log"));
    size_t line = output.find("ACCEPT ");
    // The line counts only once its newline has arrived; otherwise a half-written port number
    // could be read.
    size_t end = line == std::string::npos ? line : output.find('\n', line);
    if (end != std::string::npos) {
      size_t colon = output.rfind(':', end);
      port_ = static_cast<uint16_t>(std::atoi(output.c_str() + colon + 1));
      return port_;
    }
    pause();
  }
  failure_ = "openssl s_server reported no port\n" + describe();
  stop();
  return 0;
}

}  // namespace qxuf_test
