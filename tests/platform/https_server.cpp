/*
 * Provides throwaway HTTPS fixtures for tests. MakeCertificates runs openssl three times to build
 * a CA and a server certificate for 127.0.0.1. HttpsServer uses them to start a Python server
 * process on a root folder and learns the server's port from a file that process writes. Put adds
 * files under that root, and Requests reads the request log back. SilentServer holds a loopback
 * socket that listens but never accepts, ClosedPort names a port that is bound but not listening,
 * and destructors end the process or close the sockets.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace testhttps {

namespace {

// Only exit code 0 counts as success; each openssl run is given a timeout of 30000.
bool Openssl(const std::vector<std::string>& args) {
    return testsupport::RunProgram("/usr/bin/openssl", args, {}, 30000).exitCode == 0;
}

// The zero-initialised address leaves port 0, so the kernel picks a free loopback port. With
// `listening`, the backlog of 16 lets connections complete without any accept. On any failure the
// socket is closed and -1 returned.
int BoundSocket(bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads back the port the kernel chose; 0 when getsockname fails, which leaves the owner reporting
// no port.
int PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

}  // namespace

bool MakeCertificates(const std::string& folder, Certificates& out) {
    out.caFile = folder + "/ca.pem";
    out.certFile = folder + "/server.pem";
    out.keyFile = folder + "/server.key";
    const std::string caKey = folder + "/ca.key";
    const std::string csr = folder + "/server.csr";
    const std::string ext = folder + "/server.ext";
    testsupport::WriteFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    caKey, "-out", out.caFile, "-days", "2", "-subj", "/CN=Update Test CA", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
           Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    out.keyFile, "-out", csr, "-subj", "/CN=127.0.0.1"}) &&
           Openssl({"x509", "-req", "-in", csr, "-CA", out.caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
                    out.certFile, "-days", "2", "-extfile", ext});
}

HttpsServer::HttpsServer() {
    testsupport::MakeDirs(Root());
    // On failure pid_ stays -1 and port_ 0, so Running() is false and the destructor kills
    // nothing.
    if (!MakeCertificates(dir_.path(), certs_)) return;
    const std::string portFile = dir_ / "port";
    // Created empty so Requests reads an empty list before any request arrives.
    testsupport::WriteFile(dir_ / "requests.log", "");
    pid_ = platform::StartProcess("python3", {testsupport::SourceDir() + "/tests/platform/https_server.py", "--cert",
                                              certs_.certFile, "--key", certs_.keyFile, "--root", Root(), "--log",
                                              dir_ / "requests.log", "--port-file", portFile});
    // Polls every 10 ms for up to 15 s. If the child exits first, it is reaped and pid_ set to -1
    // so the destructor never signals a reused pid. On timeout port_ stays 0 while pid_ stays
    // positive, so the destructor still terminates it.
    if (pid_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        if (testsupport::Exists(portFile)) {
            port_ = std::stoi(testsupport::ReadFile(portFile));
            return;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HttpsServer::~HttpsServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string HttpsServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void HttpsServer::Put(const std::string& path, const std::string& bytes) const {
    const std::string full = Root() + "/" + path;
    // For "a/b/c.txt" this makes Root()/a/b; for "c.txt" the cut falls at Root() itself.
    testsupport::MakeDirs(full.substr(0, full.rfind('/')));
    testsupport::WriteFile(full, bytes);
}

std::vector<std::string> HttpsServer::Requests() const {
    std::vector<std::string> out;
    // Each non-empty line of the log is one entry, in file order.
    std::istringstream in(testsupport::ReadFile(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// On failure fd_ stays negative and port_ 0; the destructor then closes nothing.
SilentServer::SilentServer() {
    fd_ = BoundSocket(true);
    if (fd_ >= 0) port_ = PortOf(fd_);
}

SilentServer::~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SilentServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

int ClosedPort() {
    // Bound but never listening: connections to it are refused.
    static const int fd = BoundSocket(false);
    // The static socket stays bound for the whole process, so every call returns the same port; 1
    // is returned if binding failed.
    return fd >= 0 ? PortOf(fd) : 1;
}

}  // namespace testhttps
