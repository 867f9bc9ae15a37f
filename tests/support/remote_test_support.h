#pragma once
// What the remote configuration tests share: the offscreen application and
// the capture of remote_app_support.h, and a private CA with an HTTPS
// stand-in of the service on 127.0.0.1.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/remote_app_support.h"
#include "tests/support/test_support.h"

#ifndef BRENVALD_TESTS_DIR
#error "BRENVALD_TESTS_DIR must name the tests folder"
#endif

namespace brenvald::testing {

// The service stand-in with a CA of its own, made fresh by the openssl command.
class TestServer {
  public:
    TestServer() {
        const std::string d = shell_quote(dir_.path().string());
        const std::string cmd =
            "cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Brenvald Test CA' 2>&1"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>&1"
            " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out server.pem -days 2 -extfile ext.cnf 2>&1"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
            " -out expired.pem -days -1 -extfile ext.cnf 2>&1";
        std::string out;
        if (run_command(cmd, &out) != 0) throw std::runtime_error("openssl failed: " + out);
        fs::create_directories(dir_.path() / "state");
        const std::string server =
            "exec python3 " +
            shell_quote(std::string(BRENVALD_TESTS_DIR) + "/remote/remote_config_server.py") +
            " --cert " + d + "/server.pem --key " + d + "/server.key --state " + d + "/state" +
            " --expired-cert " + d + "/expired.pem";
        pipe_ = popen(server.c_str(), "r");
        if (!pipe_) throw std::runtime_error("cannot start the test server");
        char line[512] = {};
        // The server prints its line once it listens; EOF if it failed to start.
        if (!fgets(line, sizeof line, pipe_)) throw std::runtime_error("the test server died");
        const auto ports = nlohmann::json::parse(line);
        pid_ = ports["pid"].get<int>();
        https_port = ports["https"].get<int>();
        silent_tcp_port = ports["silent_tcp"].get<int>();
        silent_https_port = ports["silent_https"].get<int>();
        expired_https_port = ports["https_expired"].get<int>();
        proxy_port = ports["proxy"].get<int>();
        tls10_port = ports["tls10"].get<int>();
        proxy_auth_port = ports["proxy_auth"].get<int>();
    }
    ~TestServer() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        if (pipe_) pclose(pipe_);
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string ca_bundle() const { return (dir_.path() / "ca.pem").string(); }
    std::string url(int port) const {
        return "https://127.0.0.1:" + std::to_string(port) + "/api.php";
    }
    std::string url() const { return url(https_port); }

    // Without `send_length` the answer's end is the connection's.
    void respond(int status, const std::string& body, bool send_length = true) const {
        respond_with({{"status", status}, {"body", body}, {"send_length", send_length}});
    }
    // Any answer the stand-in knows how to give (remote_config_server.py).
    void respond_with(const nlohmann::json& response) const {
        spit(dir_.path() / "state" / "response.json", response.dump());
    }
    // A successful answer carrying `config`.
    void serve(const nlohmann::ordered_json& config) const {
        respond(200, nlohmann::ordered_json{{"success", true}, {"config", config}}.dump());
    }
    // Forgets the requests and the answer of earlier tests.
    void reset() const {
        std::error_code ec;
        fs::remove(dir_.path() / "state" / "requests.jsonl", ec);
        fs::remove(dir_.path() / "state" / "response.json", ec);
        fs::remove(dir_.path() / "state" / "proxy.log", ec);
    }
    // The request lines the proxy received, in order.
    std::vector<std::string> proxy_requests() const {
        std::vector<std::string> out;
        std::istringstream in(slurp(dir_.path() / "state" / "proxy.log"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(dir_.path() / "state" / "requests.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    int https_port = 0;
    int silent_tcp_port = 0;
    int silent_https_port = 0;
    int expired_https_port = 0;  // the service with an expired certificate
    int tls10_port = 0;          // the service speaking TLS 1.0 only
    int proxy_auth_port = 0;     // a proxy that asks for credentials (407)
    int proxy_port = 0;          // an HTTP proxy for CONNECT

  private:
    TempDir dir_{"brenvald-remote-server"};
    FILE* pipe_ = nullptr;
    int pid_ = 0;
};

}  // namespace brenvald::testing
