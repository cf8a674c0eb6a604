// A real HTTPS server for the update tests, started by each test: a
// certificate authority and a server certificate for 127.0.0.1 are made
// with openssl, and https_server.py serves a folder (and the misbehaving
// paths it lists) in a process of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace testhttps {

// A certificate authority and a certificate it signed for 127.0.0.1 only.
struct Certificates {
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
// Made in `folder`; false when openssl failed.
bool MakeCertificates(const std::string& folder, Certificates& out);

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    // https://127.0.0.1:<port>/<path>
    std::string Url(const std::string& path = "") const;
    const std::string& CaFile() const { return certs_.caFile; }
    // The folder it serves.
    std::string Root() const { return dir_ / "root"; }
    // Writes a file below the served folder.
    void Put(const std::string& path, const std::string& bytes) const;
    // The paths asked for so far, in order.
    std::vector<std::string> Requests() const;

private:
    testsupport::TempDir dir_;
    Certificates certs_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Accepts connections and never says a word (a silent server).
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }
    std::string Url(const std::string& path = "") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// A local port nothing listens on (a server that is down).
int ClosedPort();

}  // namespace testhttps
