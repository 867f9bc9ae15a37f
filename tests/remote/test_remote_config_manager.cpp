// The remote configuration client against a real HTTPS stand-in on 127.0.0.1.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brenvald/remote/deployment_settings.h"
#include "brenvald/remote/local_datetime.h"
#include "brenvald/remote/remote_answer.h"
#include "brenvald/remote/remote_config_manager.h"
#include "brenvald/remote/remote_notification_handler.h"
#include "tests/support/remote_test_support.h"

namespace brenvald::testing {
namespace {

using Json = nlohmann::ordered_json;

// Has no control or non-ASCII character, so the client sends it; the tests that expect a refusal
// append or substitute such characters.
const char kToken[] = "test_token_abcdefghij_123";  // 25 characters, as the service expects
// The start of the line the client writes when a poll fails for a reason of transport, TLS,
// parsing or validation. Tests match it as a prefix and then look for the English reason after it.
// An answer with another HTTP status than 200, or one not marked successful, is reported with
// other words.
const char kGeneric[] = "שגיאה בבדיקת תצורה מרוחקת: ";

// Every signal of the client, in emission order: kind and argument.
struct Events {
    // Holds the four kinds of notice in the order they were emitted. config_updated is counted
    // apart, so comparing the list says nothing of that signal.
    std::vector<std::pair<std::string, Json>> list;
    int config_updated = 0;
    // Runs inside the signal, after the event is already in the list. A hook that polls again
    // therefore puts the nested events behind the one that triggered them, which the nested poll
    // test relies on.
    std::function<void(const std::string&, const Json&)> on_event;

    // The connections have no receiver object and capture this, so they last as long as the
    // manager: the Events must outlive each manager attached to it. Several managers may share one
    // Events, and their signals then mix in one list.
    void attach(RemoteConfigManager& m) {
        auto add = [this](const std::string& kind, const Json& arg) {
            list.emplace_back(kind, arg);
            if (on_event) on_event(kind, arg);
        };
        QObject::connect(&m, &RemoteConfigManager::config_updated, [this] { ++config_updated; });
        QObject::connect(&m, &RemoteConfigManager::app_disabled,
                         [add](const QString& s) { add("app_disabled", s.toStdString()); });
        QObject::connect(&m, &RemoteConfigManager::new_message,
                         [add](const Json& r) { add("new_message", r); });
        QObject::connect(&m, &RemoteConfigManager::update_available,
                         [add](const Json& r) { add("update_available", r); });
        QObject::connect(&m, &RemoteConfigManager::update_required,
                         [add](const Json& r) { add("update_required", r); });
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.first);
        return out;
    }
};

// Runs the event loop until `done` holds, a minute at most.
bool run_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Builds a wall-clock time without a zone. The UTC spec serves only to keep the arithmetic plain:
// addDays and addSecs meet no daylight-saving jump, so 24 hours are one day wherever the tests
// run.
QDateTime naive(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// One HTTPS server serves the whole suite, while the cache folder, captured lines, events and
// clock are new for each test. Managers are locals of the test bodies and are destroyed before
// these members, which their clock and signal handlers refer to.
class RemoteConfigTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Comes before the server because Qt's timers and sockets need an application object.
        ensure_app();
        try {
            server_ = new TestServer();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());  // every test of the suite then fails
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use
        // server() without checking the pointer.
        ASSERT_NE(server_, nullptr) << "the HTTPS test server did not start";
        // Requests are counted from here: a test that expects one request must not see those of
        // the test before it.
        server().reset();
    }
    TestServer& server() { return *server_; }

    // Between the rows of a table: no cache, no events, no lines.
    void fresh() {
        // Empties the folder but leaves the server as it is: its answer and its recorded requests
        // carry over from row to row, so counts taken after a table cover all of its rows. A
        // manager made earlier also keeps what it has in memory.
        for (const auto& e : fs::directory_iterator(cache.path())) fs::remove_all(e.path());
        fresh_events();
    }
    // The same, keeping the cache.
    void fresh_events() {
        // Leaves on_event in place, so a hook set earlier goes on running.
        events.list.clear();
        events.config_updated = 0;
        capture.lines.clear();
        capture.quits = 0;
    }

    // Gives a manager that trusts the test CA, reads the fixed clock and keeps its cache in this
    // test's folder. The 60 is the interval in minutes, which the timer holds as 3600000 ms. Tests
    // that need another token or no CA build the manager themselves.
    std::unique_ptr<RemoteConfigManager> make(const std::string& url, int deadline_ms = 30000) {
        RemoteConfigOptions o;
        o.ca_bundle = server().ca_bundle();
        o.deadline_ms = deadline_ms;
        o.clock = [this] { return now; };
        auto m = std::make_unique<RemoteConfigManager>("1.0.0", url, kToken, cache.path().string(),
                                                       60, o);
        // The constructor has already loaded the cache by now. What it writes is seen through
        // capture, while signals are recorded from this point on.
        events.attach(*m);
        return m;
    }
    std::unique_ptr<RemoteConfigManager> make() { return make(server().url()); }

    // A configuration that announces nothing, with `extra` merged in.
    static Json config_with(const Json& extra) {
        // The merge is shallow: a key in extra replaces the whole value, and a new key goes to the
        // end. Version 1.0.0 is the client's own, so neither the minimum nor the latest version
        // step has anything to say unless a test overrides them.
        Json c{{"global_active", true}, {"min_version", "1.0.0"}, {"latest_version", "1.0.0"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return c;
    }
    std::string iso(const QDateTime& t) { return format_local_datetime(t); }

    static TestServer* server_;
    TempDir cache{"brenvald-remote-cache"};
    Capture capture;
    Events events;
    // Noon rather than midnight, so a date without a time lies half a day off: 2026-06-20 is 4.5
    // days ahead, not 5. Every relative date in the tables is counted from this instant.
    QDateTime now = naive(2026, 6, 15, 12, 0, 0);
};
TestServer* RemoteConfigTest::server_ = nullptr;

// --- Construction, cache folder and cache -------------------------------------

TEST(RemoteCacheFolder, FollowsAppdataThenHome) {
    TempDir appdata("brenvald-appdata"), home("brenvald-home");
    {
        // With both variables set, APPDATA wins and HOME is not consulted.
        ScopedEnv a("APPDATA", appdata.path().string());
        ScopedEnv h("HOME", home.path().string());
        EXPECT_EQ(remote_app_data_dir(), appdata.path() / "Velmora");
    }
    {
        // An empty APPDATA counts as absent, which is what sends the lookup on to the home folder.
        ScopedEnv a("APPDATA", "");
        ScopedEnv h("HOME", home.path().string());
#ifdef _WIN32
        const fs::path velmora = home.path() / "Velmora";
#else
        // Linux keeps it under XDG_DATA_HOME, by default ~/.local/share.
        ScopedEnv x("XDG_DATA_HOME", "");
        const fs::path velmora = home.path() / ".local" / "share" / "Velmora";
#endif
        EXPECT_EQ(remote_app_data_dir(), velmora);
        ensure_app();
        Capture capture;
        // With no cache folder given, the constructor takes the default one and creates it. It
        // neither polls nor starts the timer, so the address needs no listener; the default
        // interval is an hour.
        RemoteConfigManager m("1.0.0", "https://127.0.0.1:1/api.php", kToken);
        EXPECT_TRUE(fs::is_directory(velmora));
        EXPECT_EQ(m.local_config_path, velmora / "remote_config_cache.json");
        EXPECT_FALSE(m.timer.isActive());
        EXPECT_EQ(m.check_interval, 3600000);
    }
}

TEST_F(RemoteConfigTest, DefaultConfigurationWhenNoCache) {
    auto m = make();
    // The default lasts one day from the clock: noon on 15 June gives noon on 16 June.
    // ordered_json keeps its members in a sequence, so this comparison checks the order of the
    // keys as well as their values.
    EXPECT_EQ(m->config, (Json{{"global_active", true},
                               {"expires_at", "2026-06-16T12:00:00"},
                               {"min_version", "1.0.0"},
                               {"latest_version", "1.0.0"},
                               {"messages", Json::array()},
                               {"updates", Json::array()}}));
    // The default stays in memory. Written to disk, it would pass for a configuration received
    // from the service.
    EXPECT_FALSE(fs::exists(m->local_config_path));
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(RemoteConfigTest, CacheExpiryTable) {
    // The clock reads 12:00:00, so the first two rows sit one second to either side of it. The
    // next two lie days ahead but carry a zone, and a zoned time is not accepted. A date that is
    // unreadable, not text or absent is treated like an expired one, with the same line.
    struct Case {
        std::string cached;
        bool used;
    } cases[] = {
        {R"({"expires_at": "2026-06-15T12:00:01", "marker": 1})", true},
        {R"({"expires_at": "2026-06-15T11:59:59", "marker": 1})", false},
        {R"({"expires_at": "2026-06-20T00:00:00Z", "marker": 1})", false},
        {R"({"expires_at": "2026-06-20T00:00:00+03:00", "marker": 1})", false},
        {R"({"expires_at": "next week", "marker": 1})", false},
        {R"({"expires_at": 5, "marker": 1})", false},
        {R"({"marker": 1})", false},
    };
    for (const auto& c : cases) {
        fresh();
        spit(cache.path() / "remote_config_cache.json", c.cached);
        // The cache is read in the constructor, so each row writes its file first and then makes a
        // new manager.
        auto m = make();
        if (c.used) {
            // Equality with the file's own content shows that a valid cache is taken as it stands,
            // with no default keys filled in.
            EXPECT_EQ(m->config, Json::parse(c.cached)) << c.cached;
            EXPECT_TRUE(capture.lines.empty());
        } else {
            EXPECT_FALSE(m->config.contains("marker")) << c.cached;
            EXPECT_EQ(capture.lines,
                      std::vector<std::string>{"התצורה המקומית פגה, נדרשת בדיקה מחדש"})
                << c.cached;
        }
        EXPECT_TRUE(events.list.empty()) << "a cached configuration is never announced";
    }
}

TEST_F(RemoteConfigTest, UnreadableCacheGivesDefault) {
    // The date is years ahead of the clock, so the expiry cannot be what rejects these files: the
    // depth and the size have to be the reason.
    const std::string fresh_expiry = R"({"expires_at": "2030-01-01T00:00:00", "pad": )";
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"not JSON", "{not json", "parse error"},
        {"nested 60,000 deep",
         fresh_expiry + std::string(60000, '[') + std::string(60000, ']') + "}",
         "nested deeper than 64 levels"},
        // As an older version could leave it.
        {"over the cap", fresh_expiry + "\"" + std::string(kMaxCacheBytes, 'x') + "\"}",
         "is larger than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        spit(cache.path() / "remote_config_cache.json", c.text);
        auto m = make();
        // One line, with its own reason: a file that cannot be read is not reported as expired on
        // top of that.
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_TRUE(starts_with(capture.lines[0], "שגיאה בטעינת תצורה מקומית: "));
        EXPECT_NE(capture.lines[0].find(c.reason), std::string::npos) << capture.lines[0];
        EXPECT_EQ(m->config["min_version"], "1.0.0");
        // Nothing of a refused file is used, not even the parts that could be read.
        EXPECT_FALSE(m->config.contains("pad"));
    }
}

TEST_F(RemoteConfigTest, CachedDisabledConfigIsNotProcessed) {
    spit(cache.path() / "remote_config_cache.json",
         R"({"global_active": false, "expires_at": "2030-01-01T00:00:00"})");
    auto m = make();
    // The disabled state is read from the current configuration, so a cached one sets it at once.
    // Announcing it and quitting belong to the processing of an answer, which loading the cache
    // does not start.
    EXPECT_TRUE(m->is_app_disabled());
    EXPECT_TRUE(events.list.empty());
    EXPECT_EQ(capture.quits, 0);
}

TEST_F(RemoteConfigTest, CacheHoldsTheConfigurationAsReceived) {
    // Keys in the service's order, Hebrew escaped, indent 2.
    server().respond(200,
                     u8R"({"success": true, "config": {"zeta": 1, "alpha": "שלום",
        "global_active": true, "nested": {"b": [1, 2], "a": null}, "empty": []}})");
    auto m = make();
    m->check_remote_config();
    // zeta before alpha shows that the keys are not sorted, and the missing min_version that no
    // defaults are added. The Hebrew is escaped, so the file is plain ASCII, and it ends without a
    // newline. As this configuration has no expires_at, a later start would treat the cache as
    // expired.
    EXPECT_EQ(slurp(m->local_config_path),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": \"\\u05e9\\u05dc\\u05d5\\u05dd\",\n"
              "  \"global_active\": true,\n"
              "  \"nested\": {\n"
              "    \"b\": [\n"
              "      1,\n"
              "      2\n"
              "    ],\n"
              "    \"a\": null\n"
              "  },\n"
              "  \"empty\": []\n"
              "}");
    // The cache is a plain file, so the token must not reach it.
    EXPECT_EQ(slurp(m->local_config_path).find(kToken), std::string::npos);
    EXPECT_EQ(events.config_updated, 1);
}

// --- The request ----------------------------------------------------------------

TEST_F(RemoteConfigTest, RequestCarriesVersionTokenAndJson) {
    server().serve(config_with({}));
    auto m = make();
    m->check_remote_config();
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r["method"], "POST");
    // The client adds the action to the configured address itself. That is why an address which
    // already has a query is refused.
    EXPECT_EQ(r["path"], "/api.php?action=get_remote_config");
    EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kToken);
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
    // Parsed as plain json, which ignores the order of keys: the service depends on the content of
    // the body, not on its layout.
    EXPECT_EQ(nlohmann::json::parse(r["body"].get<std::string>()),
              (nlohmann::json{{"app_version", "1.0.0"}}));
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_EQ(events.config_updated, 1);
}

TEST_F(RemoteConfigTest, EndpointsThatAreNotUsed) {
    // No request leaves for these, and the poll fails at once.
    const std::string port = std::to_string(server().https_port);
    // The port is that of the running server, so a request sent by mistake would arrive and be
    // recorded.
    const std::string base = "https://127.0.0.1:" + port;
    // The address must be HTTPS, without user or password, and its path must be exactly /api.php.
    // A longer name such as /myapi.php, a trailing slash, a fragment and a query, even an empty
    // one after the question mark, are each refused.
    const std::vector<std::string> urls = {"",
                                           "http://127.0.0.1:" + port + "/api.php",
                                           "https://user:pw@127.0.0.1:" + port + "/api.php",
                                           "ftp://127.0.0.1/api.php",
                                           "not a url",
                                           base + "/config/index.php",
                                           base + "/myapi.php",
                                           base + "/api.php/",
                                           base + "/",
                                           base,
                                           base + "/api.php?action=other",
                                           base + "/api.php?",
                                           base + "/api.php#top"};
    for (const std::string& url : urls) {
        fresh();
        // Cleared so that an address from the environment of whoever runs the tests cannot play a
        // part in the row with the empty one.
        ScopedEnv no_url("BRENVALD_REMOTE_CONFIG_URL", "");
        auto m = make(url);
        m->check_remote_config();
        ASSERT_EQ(capture.lines.size(), 1u) << url;
        EXPECT_TRUE(starts_with(capture.lines[0], kGeneric)) << url;
        // The line may name the address but not the password in it, which the row with user:pw
        // puts to the test.
        EXPECT_EQ(capture.lines[0].find("pw"), std::string::npos);
    }
    EXPECT_TRUE(server().requests().empty());
    EXPECT_EQ(events.config_updated, 0);
}

TEST_F(RemoteConfigTest, TokenThatCouldAddHeadersIsNotSent) {
    // A line break inside a header value ends that header and starts a new one, so this token
    // would add a header of its own to the request. The other values hold a lone newline, a tab,
    // DEL, Hebrew letters and a NUL; the last is built with its length, since otherwise the string
    // would stop at the NUL.
    const std::string injected = std::string(kToken) + "\r\nX-Injected: yes";
    for (const std::string& token :
         {injected, std::string(kToken) + "\n", std::string("a\tb"), std::string("tok\x7f"),
          std::string(u8"טוקן"), std::string("nul\0x", 5)}) {
        fresh();
        RemoteConfigOptions o;
        o.ca_bundle = server().ca_bundle();
        // Built directly because make() fixes the token.
        RemoteConfigManager m("1.0.0", server().url(), token, cache.path().string(), 60, o);
        m.check_remote_config();
        // Emits the timer's signal by name and runs its handler before returning, so the hourly
        // path is tried without waiting an hour.
        QMetaObject::invokeMethod(&m.timer, "timeout", Qt::DirectConnection);  // in the background
        // The token is checked before a request is started, so the background path has nothing
        // under way. It writes the same kind of line as the waited poll, hence two lines.
        EXPECT_FALSE(m.poll_in_progress());
        ASSERT_EQ(capture.lines.size(), 2u);
        for (const std::string& line : capture.lines) {
            EXPECT_TRUE(starts_with(line, kGeneric)) << line;
            EXPECT_EQ(line.find(token), std::string::npos) << "the token is not written";
        }
    }
    EXPECT_TRUE(server().requests().empty());
}

// Each TLS failure names its reason from Qt's list of TLS errors.
TEST_F(RemoteConfigTest, TlsFailuresSayWhy) {
    // Each row breaks one condition: no CA given, a host name that the certificate does not cover,
    // and a certificate past its date. The last two do have the CA, so the issuer cannot be their
    // reason.
    struct Case {
        const char* name;
        std::string url;
        bool with_ca;
        const char* reason;
    } cases[] = {
        {"unknown issuer", server().url(), false,
         "The issuer certificate of a locally looked up certificate could not be found"},
        {"host name", "https://localhost:" + std::to_string(server().https_port) + "/api.php", true,
         "The host name did not match any of the valid hosts for this certificate"},
        {"expired", server().url(server().expired_https_port), true, "The certificate has expired"},
    };
    // What is served would switch the application off. If a row's answer were taken despite the
    // failed handshake, is_app_disabled() would show it.
    server().serve(config_with({{"global_active", false}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        RemoteConfigOptions o;
        if (c.with_ca) o.ca_bundle = server().ca_bundle();
        RemoteConfigManager m("1.0.0", c.url, kToken, cache.path().string(), 60, o);
        m.check_remote_config();
        ASSERT_EQ(capture.lines.size(), 1u);
        // kGeneric is a char array, and two C strings cannot be added: one side has to be a
        // std::string.
        EXPECT_TRUE(starts_with(capture.lines[0], kGeneric + std::string("SSL handshake failed: ")))
            << capture.lines[0];
        EXPECT_NE(capture.lines[0].find(c.reason), std::string::npos) << capture.lines[0];
        EXPECT_FALSE(m.is_app_disabled());
    }
    // The handshake fails before any HTTP is spoken, so neither the token nor the version has left
    // the client.
    EXPECT_TRUE(server().requests().empty());
}

// Failures before any answer that Qt words vaguely ("SSL handshake failed",
// "Socket operation timed out") say what to mend.
TEST_F(RemoteConfigTest, AnOldProtocolAndAProxysDemandAreNamed) {
    server().serve(config_with({{"global_active", false}}));
    struct Case {
        const char* name;
        std::string url, proxy;
        std::string reason;
    } cases[] = {
        {"TLS 1.0 only", server().url(server().tls10_port), "",
         "the server offers only TLS 1.0, which this program refuses (it needs TLS 1.2 or later)"},
        {"a proxy that asks for credentials", server().url(),
         "http://127.0.0.1:" + std::to_string(server().proxy_auth_port),
         "the proxy 127.0.0.1:" + std::to_string(server().proxy_auth_port) +
             " demands credentials (407 Proxy Authentication Required), and none are set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Holds the variable for this row alone. Left set, it would send the next row through the
        // proxy too.
        std::optional<ScopedEnv> proxy;
        if (!c.proxy.empty()) proxy.emplace("https_proxy", c.proxy);
        RemoteConfigOptions o;
        o.ca_bundle = server().ca_bundle();
        RemoteConfigManager m("1.0.0", c.url, kToken, cache.path().string(), 60, o);
        const auto start = std::chrono::steady_clock::now();
        m.check_remote_config();
        // Both failures are known as soon as the other side has replied, so the poll must end on
        // that reply and not by running out its deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_NE(capture.lines[0].find(c.reason), std::string::npos) << capture.lines[0];
        EXPECT_FALSE(m.is_app_disabled());
    }
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(RemoteConfigTest, SystemProxyIsUsedUnlessTheHostIsExempt) {
    server().serve(config_with({{"messages", Json::array({{{"id", "m"}}})}}));
    // HTTPS goes through a proxy as a tunnel. The proxy sees this one line with host and port, and
    // the request itself stays encrypted inside.
    const std::string tunnel =
        "CONNECT 127.0.0.1:" + std::to_string(server().https_port) + " HTTP/1.1";
    {
        ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(server().proxy_port));
        auto m = make();
        m->check_remote_config();
        // The manager finds the proxy in the environment; nothing in its options names one.
        EXPECT_EQ(server().proxy_requests(), std::vector<std::string>{tunnel});
        EXPECT_EQ(events.kinds(), std::vector<std::string>{"new_message"});
        EXPECT_TRUE(capture.lines.empty());

        fresh();
        // https_proxy is still set in this scope, so the exemption alone is what makes the second
        // poll go direct. fresh() does not clear the proxy's record, which is why its count stays
        // at one.
        ScopedEnv exempt("no_proxy", "localhost,127.0.0.1");
        auto direct = make();
        direct->check_remote_config();
        EXPECT_EQ(server().proxy_requests().size(), 1u) << "no second tunnel";
        EXPECT_EQ(events.kinds(), std::vector<std::string>{"new_message"});
    }
    // Both polls reached the service, one through the tunnel and one directly.
    EXPECT_EQ(server().requests().size(), 2u);
}

// An answer over 5 MB is refused whole, with or without a declared length.
TEST_F(RemoteConfigTest, AnswerOverFiveMegabytesIsRefused) {
    const std::size_t limit = 5 * 1024 * 1024;
    const std::string head = R"({"success": true, "config": {"global_active": false, "pad": ")";
    const std::string tail = "\"}}";
    // Padded to exactly 5 * 1024 * 1024 = 5242880 octets: the x's fill what head and tail leave.
    // The other body is one octet longer, so the two lie on either side of the limit.
    const std::string at_limit = head + std::string(limit - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_limit.size(), limit);
    const std::string over = head + std::string(limit + 1 - head.size() - tail.size(), 'x') + tail;
    // With a length, the client can tell from the header that the answer is too large. Without one
    // it has to count what arrives, and the limit must fall at the same octet.
    for (bool send_length : {true, false}) {
        SCOPED_TRACE(send_length ? "with Content-Length" : "without Content-Length");
        fresh();
        server().respond(200, over, send_length);
        auto m = make();
        m->check_remote_config();
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_TRUE(starts_with(capture.lines[0], kGeneric));
        EXPECT_NE(capture.lines[0].find("larger than"), std::string::npos) << capture.lines[0];
        EXPECT_FALSE(fs::exists(m->local_config_path));
        // The configuration says off, so the state tells whether it was taken: not here, but in
        // the second half, where the answer just fits.
        EXPECT_FALSE(m->is_app_disabled());

        fresh();
        server().respond(200, at_limit, send_length);
        auto accepted = make();
        accepted->check_remote_config();
        EXPECT_TRUE(accepted->is_app_disabled());
        EXPECT_TRUE(fs::exists(accepted->local_config_path));
    }
}

TEST_F(RemoteConfigTest, ServerNotTrustedWithoutItsCa) {
    server().serve(config_with({{"global_active", false}}));
    RemoteConfigOptions o;  // the system's CAs, which do not know the test CA
    RemoteConfigManager m("1.0.0", server().url(), kToken, cache.path().string(), 60, o);
    m.check_remote_config();
    // Nothing was given to trust the server by, so the poll ends in the handshake and the served
    // switch-off has no effect.
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(starts_with(capture.lines[0], kGeneric));
    EXPECT_TRUE(server().requests().empty());
    EXPECT_FALSE(m.is_app_disabled());
}

TEST_F(RemoteConfigTest, Non200WritesStatusAndBody) {
    server().respond(503, u8"שירות לא זמין");
    auto m = make();
    // Kept to show that a failed poll leaves the configuration alone: what was in force before the
    // 503 still is.
    const Json before = m->config;
    m->check_remote_config();
    // The status comes first, then the body on a line of its own, since the body may be where the
    // service gives its reason.
    EXPECT_EQ(capture.lines, (std::vector<std::string>{"לא ניתן להשיג תצורה מרוחקת: 503",
                                                       u8"תוכן התגובה: שירות לא זמין"}));
    EXPECT_EQ(m->config, before);
    EXPECT_FALSE(fs::exists(m->local_config_path));
    EXPECT_EQ(events.config_updated, 0);
}

TEST_F(RemoteConfigTest, InvalidAnswersTable) {
    // Each body is valid JSON but not a successful answer: success is absent, false or 0, config
    // is absent, or the whole is a list. A config inside an answer that is not successful does not
    // count, so the two that say off switch nothing off.
    for (const std::string body :
         {R"({"success": true})", R"({"success": false, "config": {"global_active": false}})",
          R"({"success": 0, "config": {}})", R"({"config": {"global_active": false}})",
          R"([1, 2])"}) {
        fresh();
        server().respond(200, body);
        auto m = make();
        m->check_remote_config();
        ASSERT_EQ(capture.lines.size(), 1u) << body;
        EXPECT_TRUE(starts_with(capture.lines[0], "התקבלה תגובה לא תקינה: ")) << body;
        EXPECT_FALSE(fs::exists(m->local_config_path)) << body;
        EXPECT_FALSE(m->is_app_disabled());
    }
    EXPECT_EQ(events.config_updated, 0);
}

TEST_F(RemoteConfigTest, AnswerThatIsNotJson) {
    // The second is JSON's grammar with a number no double holds.
    for (const char* body : {"<html>hello</html>", R"({"success": true, "config": 1e400})"}) {
        fresh();
        server().respond(200, body);
        auto m = make();
        m->check_remote_config();
        EXPECT_EQ(capture.lines.size(), 1u);
        // EXPECT_EQ does not stop the test, so at() is used: with no line captured it throws,
        // where an index would read past the end.
        EXPECT_TRUE(starts_with(capture.lines.at(0), kGeneric + std::string("the answer is not JSON")))
            << capture.lines.at(0);
    }
}

TEST_F(RemoteConfigTest, TokenEchoedByServerIsNotWritten) {
    // The body of a refused request is written out, so a service that repeats the token in it
    // would put the token in the log. Both lines are still expected, without the token.
    server().respond(401, std::string("bad token ") + kToken);
    auto m = make();
    m->check_remote_config();
    ASSERT_EQ(capture.lines.size(), 2u);
    for (const auto& l : capture.lines) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
}

TEST_F(RemoteConfigTest, UnreachableServer) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system choose a free one; getsockname then tells which.
    // Closing the socket leaves an address that refuses connections.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(s);  // nothing listens there now

    auto m = make(server().url(port));
    const Json before = m->config;
    m->check_remote_config();
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(starts_with(capture.lines[0], kGeneric));
    // A refused connection leaves the default configuration in force, as an HTTP error does.
    EXPECT_EQ(m->config, before);
    EXPECT_TRUE(events.list.empty());
}

TEST_F(RemoteConfigTest, ServerThatNeverAnswers) {
    // Accepts but never speaks: still connecting at the deadline; speaks TLS,
    // reads the request and never answers: waiting for the answer.
    struct Case {
        int port;
        const char* error;
    } cases[] = {
        {server().silent_tcp_port, "timed out connecting after 300 ms"},
        {server().silent_https_port, "timed out waiting for the answer after 300 ms"},
    };
    for (const auto& c : cases) {
        fresh();
        auto m = make(server().url(c.port), 300);
        m->check_remote_config();
        EXPECT_EQ(capture.lines, std::vector<std::string>{kGeneric + std::string(c.error)});
    }
    EXPECT_TRUE(events.list.empty());
}

// The deadline counts from the request's start and is never restarted: an
// answer dripped an octet every 100 ms (headers included, or the body alone)
// ends at the deadline, not after the drip's ten seconds.
TEST_F(RemoteConfigTest, OneDeadlineWhateverArrives) {
    const std::string body =
        Json{{"success", true}, {"config", config_with({{"global_active", false}})}}.dump();
    // At one octet every 0.1 s, more than 90 octets take over 9 s. A shorter body could finish
    // within the 4 s allowed below and prove nothing.
    ASSERT_GT(body.size(), 90u);
    for (bool headers : {true, false}) {
        SCOPED_TRACE(headers ? "the whole answer dripped" : "the body dripped");
        fresh();
        server().respond_with(
            {{"status", 200}, {"body", body}, {"drip", 0.1}, {"drip_headers", headers}});
        // A deadline of one second, well short of the drip. Were it restarted with each octet, 100
        // ms apart, it would never run out.
        auto m = make(server().url(), 1000);
        QElapsedTimer t;
        t.start();
        m->check_remote_config();
        EXPECT_LT(t.elapsed(), 4000) << "the drip itself takes over 9 s";
        EXPECT_EQ(capture.lines, std::vector<std::string>{
                                     kGeneric + std::string("timed out waiting for the answer "
                                                            "after 1000 ms")});
        EXPECT_FALSE(m->is_app_disabled());
        EXPECT_FALSE(fs::exists(m->local_config_path));
    }
}

// --- Processing ---------------------------------------------------------------

TEST_F(RemoteConfigTest, SwitchedOffAnnouncesNothingElse) {
    // These count as off: false, null, zero as an integer or a float, and an empty text, list or
    // object.
    const Json falsy[] = {false, nullptr, 0, 0.0, "", Json::array(), Json::object()};
    for (const auto& off : falsy) {
        fresh();
        // Everything else here would have a notice of its own: a minimum of 9.0, a newer version,
        // an overdue update and a message. The switch is looked at first and ends the processing,
        // so a single event is left.
        server().serve(config_with(
            {{"global_active", off},
             {"disable_message", u8"כבוי"},
             {"min_version", "9.0"},
             {"latest_version", "2.0.0"},
             {"updates",
              Json::array({{{"version", "2.0.0"}, {"becomes_required_date", "2026-06-10"}}})},
             {"messages", Json::array({{{"id", "m1"}, {"message", "hi"}}})}}));
        auto m = make();
        m->check_remote_config();
        ASSERT_EQ(events.list.size(), 1u) << off.dump();
        EXPECT_EQ(events.list[0], (std::pair<std::string, Json>{"app_disabled", u8"כבוי"}));
        EXPECT_EQ(capture.lines, std::vector<std::string>{"האפליקציה מושבתת גלובלית"});
        EXPECT_EQ(capture.quits, 1);
        // Listeners thus learn of the new configuration even when the application is about to end.
        EXPECT_EQ(events.config_updated, 1) << "emitted after a queued quit too";
        EXPECT_TRUE(m->is_app_disabled());
    }
}

TEST_F(RemoteConfigTest, SwitchedOffDefaultText) {
    server().serve(config_with({{"global_active", false}}));
    auto m = make();
    m->check_remote_config();
    ASSERT_EQ(events.list.size(), 1u);
    // With no disable_message in the configuration, the client supplies this text itself.
    EXPECT_EQ(events.list[0].second, "האפליקציה הושבתה על ידי המנהל");
}

TEST_F(RemoteConfigTest, TruthyGlobalActiveKeepsRunning) {
    // The list holding a 0 counts as on: what matters is that it is not empty, not what is in it.
    for (const Json& on : {Json(true), Json(1), Json("yes"), Json::array({0})}) {
        fresh();
        server().serve(config_with({{"global_active", on}}));
        auto m = make();
        m->check_remote_config();
        EXPECT_FALSE(m->is_app_disabled()) << on.dump();
    }
    EXPECT_TRUE(events.list.empty());
    EXPECT_EQ(capture.quits, 0);
}

TEST_F(RemoteConfigTest, BelowMinimumRequiresUpdateAndQuits) {
    // 1.2 is above the client's 1.0.0. This step ends the processing as the switch does: 3.0.0 is
    // not offered and the message is not shown, since the application is about to quit.
    server().serve(config_with({{"min_version", "1.2"},
                                {"update_url", "https://example.org/get"},
                                {"update_message", u8"עדכנו"},
                                {"latest_version", "3.0.0"},
                                {"messages", Json::array({{{"id", "m1"}}})}}));
    auto m = make();
    m->check_remote_config();
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].first, "update_required");
    EXPECT_EQ(events.list[0].second, (Json{{"current_version", "1.0.0"},
                                           {"required_version", "1.2"},
                                           {"download_url", "https://example.org/get"},
                                           {"message", u8"עדכנו"}}));
    EXPECT_EQ(capture.lines,
              std::vector<std::string>{"גרסת האפליקציה 1.0.0 ישנה מדי, נדרשת גרסה 1.2"});
    EXPECT_EQ(capture.quits, 1);
}

TEST_F(RemoteConfigTest, BelowMinimumDefaults) {
    // With no global_active at all the processing still reaches the version check, so an absent
    // switch means on. A version of one part is valid too: 2 is above 1.0.0.
    server().serve(Json{{"min_version", "2"}});
    auto m = make();
    m->check_remote_config();
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].second["download_url"], "");
    EXPECT_EQ(events.list[0].second["message"], "גרסת התוכנה שלך ישנה ונדרש עדכון.");
}

TEST_F(RemoteConfigTest, LatestVersionTable) {
    // 1.0 is not newer than 1.0.0, so a shorter form of the same version announces nothing. An
    // update record with active false silences its version twice, in the latest-version step and
    // in the update loop, hence two lines. Here 0 is not false: the last row is announced,
    // although a 0 in global_active means off.
    struct Case {
        Json extra;
        std::vector<std::string> lines;
        bool announced;
    } cases[] = {
        {{{"latest_version", "1.0"}}, {}, false},
        {{{"latest_version", "1.0.0"}}, {}, false},
        {{{"latest_version", "0.9"}}, {}, false},
        {{{"latest_version", "1.1"}}, {"גרסה חדשה זמינה: 1.1, הגרסה הנוכחית: 1.0.0"}, true},
        {{{"latest_version", "1.1"},
          {"updates", Json::array({{{"version", "1.1"}, {"active", false}}})}},
         {"עדכון לגרסה 1.1 לא פעיל, מדלג", "עדכון 1.1 לא פעיל, מדלג"},
         false},
        {{{"latest_version", "1.1"},
          {"updates", Json::array({{{"version", "1.1"}, {"active", 0}}})}},
         {"גרסה חדשה זמינה: 1.1, הגרסה הנוכחית: 1.0.0"},
         true},
    };
    for (const auto& c : cases) {
        fresh();
        server().serve(config_with(c.extra));
        auto m = make();
        m->check_remote_config();
        EXPECT_EQ(capture.lines, c.lines) << c.extra.dump();
        ASSERT_EQ(events.list.size(), c.announced ? 1u : 0u) << c.extra.dump();
        if (c.announced) {
            EXPECT_EQ(events.list[0].first, "update_available");
            EXPECT_EQ(events.list[0].second, (Json{{"current_version", "1.0.0"},
                                                   {"latest_version", "1.1"},
                                                   {"download_url", ""},
                                                   {"message", "קיימת גרסה חדשה של התוכנה."}}));
        }
    }
}

// One update record, its required date relative to now.
TEST_F(RemoteConfigTest, UpdateScheduleTable) {
    const std::string required_now = "גרסה 2.0.0 נדרשת כעת. יש לעדכן כדי להמשיך להשתמש באפליקציה.";
    // The rows follow from the whole days to the date, rounded down. From 1 to 7 days ahead warns,
    // and 8 is silent. At 0 or below, the grace is added: 1h past is -1, and 3 - 1 leaves 2 days;
    // 48h past is -2 and leaves 1; one second more is -3, leaves 0 and makes the update required.
    // 1h ahead is 0 days, so without grace it is already required.
    struct Case {
        const char* name;
        Json when;         // becomes_required_date; null: absent
        Json grace;        // null: absent
        std::string kind;  // empty: nothing emitted
        std::string message;
    } cases[] = {
        {"6d23h ahead", iso(now.addSecs(6 * 86400 + 23 * 3600)), nullptr, "update_available",
         "גרסה 2.0.0 תהפוך לנדרשת בעוד 6 ימים. מומלץ לעדכן בהקדם."},
        {"7d ahead", iso(now.addDays(7)), nullptr, "update_available",
         "גרסה 2.0.0 תהפוך לנדרשת בעוד 7 ימים. מומלץ לעדכן בהקדם."},
        {"8d ahead", iso(now.addDays(8)), nullptr, "", ""},
        {"1d ahead", iso(now.addDays(1)), 0, "update_available",
         "גרסה 2.0.0 תהפוך לנדרשת בעוד 1 ימים. מומלץ לעדכן בהקדם."},
        {"date alone", "2026-06-20", nullptr, "update_available",
         "גרסה 2.0.0 תהפוך לנדרשת בעוד 4 ימים. מומלץ לעדכן בהקדם."},
        {"1h ahead, no grace", iso(now.addSecs(3600)), 0, "update_required", required_now},
        {"1h ahead, grace absent", iso(now.addSecs(3600)), nullptr, "update_required",
         required_now},
        {"1h ahead, grace 3", iso(now.addSecs(3600)), 3, "update_available",
         "גרסה 2.0.0 הפכה לנדרשת. נותרו 3 ימים לעדכן."},
        {"1h past, grace 3", iso(now.addSecs(-3600)), 3, "update_available",
         "גרסה 2.0.0 הפכה לנדרשת. נותרו 2 ימים לעדכן."},
        {"25h past, grace 3", iso(now.addSecs(-25 * 3600)), 3, "update_available",
         "גרסה 2.0.0 הפכה לנדרשת. נותרו 1 ימים לעדכן."},
        {"48h past, grace 3", iso(now.addSecs(-48 * 3600)), 3, "update_available",
         "גרסה 2.0.0 הפכה לנדרשת. נותרו 1 ימים לעדכן."},
        {"48h1s past, grace 3", iso(now.addSecs(-48 * 3600 - 1)), 3, "update_required",
         required_now},
        {"1h past, grace 2.0", iso(now.addSecs(-3600)), 2.0, "update_available",
         "גרסה 2.0.0 הפכה לנדרשת. נותרו 1 ימים לעדכן."},
        // The grace period is not read ahead of the date.
        {"3d ahead, grace unreadable", iso(now.addDays(3)), "soon", "update_available",
         "גרסה 2.0.0 תהפוך לנדרשת בעוד 3 ימים. מומלץ לעדכן בהקדם."},
        {"8d ahead, grace unreadable", iso(now.addDays(8)), "soon", "", ""},
        {"no date", nullptr, 3, "", ""},
    };
    for (const auto& c : cases) {
        fresh();
        // The version is above the client's, while latest_version stays at 1.0.0, so whatever is
        // emitted comes from the update loop.
        Json update{{"version", "2.0.0"}, {"download_url", "https://example.org/2"}};
        // The keys are added only when set, so null in the table means that the key is missing. A
        // null sent as the grace period is another case, and the record is then skipped with an
        // error.
        if (!c.when.is_null()) update["becomes_required_date"] = c.when;
        if (!c.grace.is_null()) update["grace_period_days"] = c.grace;
        server().serve(config_with({{"updates", Json::array({update})}}));
        auto m = make();
        m->check_remote_config();
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(capture.lines.empty());
        if (c.kind.empty()) {
            EXPECT_TRUE(events.list.empty());
            continue;
        }
        ASSERT_EQ(events.list.size(), 1u);
        EXPECT_EQ(events.list[0].first, c.kind);
        // The two notices name the version under different keys, so a listener has to know which
        // kind it received.
        const char* version_key =
            c.kind == "update_required" ? "required_version" : "latest_version";
        EXPECT_EQ(events.list[0].second, (Json{{"current_version", "1.0.0"},
                                               {version_key, "2.0.0"},
                                               {"download_url", "https://example.org/2"},
                                               {"message", c.message}}));
        // A warning lets the application go on; a required update quits it once.
        EXPECT_EQ(capture.quits, c.kind == "update_required" ? 1 : 0);
    }
}

TEST_F(RemoteConfigTest, UpdateRecordsThatAreSkipped) {
    // An inactive record is skipped with a line, and a version no newer than 1.0.0 without one. A
    // required date with a zone, in words or as a number is an error, and so is a grace period
    // that is text, a fraction or null once the date has come. These errors cost the record alone,
    // whereas a bad version refuses the whole configuration.
    struct Case {
        Json update;
        std::string line_prefix;  // empty: no line
    } cases[] = {
        {{{"version", "2.0.0"}, {"active", false}, {"becomes_required_date", "2026-01-01"}},
         "עדכון 2.0.0 לא פעיל, מדלג"},
        {{{"version", "1.0"}, {"becomes_required_date", "2026-01-01"}}, ""},
        {{{"version", "0.5"}, {"becomes_required_date", "2026-01-01"}}, ""},
        {{{"version", "2.0.0"}, {"becomes_required_date", "2026-06-16T00:00:00Z"}},
         "שגיאה בעיבוד תאריך עדכון: "},
        {{{"version", "2.0.0"}, {"becomes_required_date", "tomorrow"}},
         "שגיאה בעיבוד תאריך עדכון: "},
        {{{"version", "2.0.0"}, {"becomes_required_date", 20260616}}, "שגיאה בעיבוד תאריך עדכון: "},
        {{{"version", "2.0.0"},
          {"becomes_required_date", "2026-06-10"},
          {"grace_period_days", "3"}},
         "שגיאה בעיבוד תאריך עדכון: "},
        {{{"version", "2.0.0"},
          {"becomes_required_date", "2026-06-10"},
          {"grace_period_days", 2.5}},
         "שגיאה בעיבוד תאריך עדכון: "},
        {{{"version", "2.0.0"},
          {"becomes_required_date", "2026-06-10"},
          {"grace_period_days", nullptr}},
         "שגיאה בעיבוד תאריך עדכון: "},
    };
    for (const auto& c : cases) {
        fresh();
        // A message after the record shows the loop went on to the end.
        server().serve(config_with({{"updates", Json::array({c.update})},
                                    {"messages", Json::array({{{"id", "after"}}})}}));
        auto m = make();
        m->check_remote_config();
        SCOPED_TRACE(c.update.dump());
        // The overdue dates would demand an update if a record were not skipped, and the message
        // would then be missing.
        EXPECT_EQ(events.kinds(), std::vector<std::string>{"new_message"});
        if (c.line_prefix.empty()) {
            EXPECT_TRUE(capture.lines.empty());
        } else {
            ASSERT_EQ(capture.lines.size(), 1u);
            EXPECT_TRUE(starts_with(capture.lines[0], c.line_prefix)) << capture.lines[0];
        }
        EXPECT_EQ(capture.quits, 0);
    }
}

TEST_F(RemoteConfigTest, FirstWarningEndsTheUpdateLoop) {
    // 2.0.0 is due in 3 days and gets the advance warning, which ends the loop. 3.0.0 is 30 days
    // overdue with one day of grace and would be required, but is not reached in this poll. The
    // messages step still runs.
    server().serve(config_with(
        {{"updates",
          Json::array({{{"version", "2.0.0"}, {"becomes_required_date", iso(now.addDays(3))}},
                       {{"version", "3.0.0"},
                        {"becomes_required_date", iso(now.addDays(-30))},
                        {"grace_period_days", 1}}})},
         {"messages", Json::array({{{"id", "m"}}})}}));
    auto m = make();
    m->check_remote_config();
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"update_available", "new_message"}));
    EXPECT_EQ(events.list[0].second["latest_version"], "2.0.0");
    EXPECT_EQ(capture.quits, 0);
}

TEST_F(RemoteConfigTest, GraceWarningGoesOnToTheNextRecord) {
    // 2.0.0 is an hour past its date with 5 days of grace, so 4 are left and it only warns. Unlike
    // an advance warning, this does not end the loop: 3.0.0, overdue without grace, is reached,
    // and as a required update it quits and leaves the message out.
    server().serve(config_with(
        {{"updates",
          Json::array({{{"version", "2.0.0"},
                        {"becomes_required_date", iso(now.addSecs(-3600))},
                        {"grace_period_days", 5}},
                       {{"version", "3.0.0"}, {"becomes_required_date", iso(now.addDays(-30))}}})},
         {"messages", Json::array({{{"id", "m"}}})}}));
    auto m = make();
    m->check_remote_config();
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"update_available", "update_required"}));
    EXPECT_EQ(capture.quits, 1);
}

// An answer whose configuration its processing would refuse is reported and
// taken nowhere: the last good configuration stays current and cached.
TEST_F(RemoteConfigTest, MalformedConfigurationsLeaveTheLastGoodOne) {
    const Json good = config_with({{"messages", Json::array({{{"id", "good"}}})}});
    const std::string invalid = "התקבלה תגובה לא תקינה: ";
    const auto answer = [](const Json& success, const Json& config) {
        return Json{{"success", success}, {"config", config}}.dump();
    };
    const Json off = config_with({{"global_active", false}});
    // Success must not be text, even "yes"; such an answer gets the line for an invalid one. The
    // other rows are successful but hold a part of the wrong type or a version that cannot be
    // read. The row without a version also says off, and yet nothing is switched off: the whole
    // configuration is checked before any of it is acted on.
    struct Case {
        const char* name;
        std::string body;
        std::string line;  // its start
    } cases[] = {
        {"success as text", answer("yes", off), invalid},
        {"success as the text false", answer("false", off), invalid},
        {"update without version",
         answer(true, config_with({{"updates", Json::array({{{"becomes_required_date",
                                                              "2026-06-16"}}})},
                                   {"global_active", false}})),
         kGeneric},
        {"update version not a version",
         answer(true, config_with({{"updates", Json::array({{{"version", "2.x"}}})}})), kGeneric},
        {"update not an object", answer(true, config_with({{"updates", Json::array({1})}})),
         kGeneric},
        {"updates not a list", answer(true, config_with({{"updates", "2.0"}})), kGeneric},
        {"min_version a number", answer(true, config_with({{"min_version", 2}})), kGeneric},
        {"latest_version not a version", answer(true, config_with({{"latest_version", "new"}})),
         kGeneric},
        {"message not an object", answer(true, config_with({{"messages", Json::array({"hi"})}})),
         kGeneric},
        {"config not an object", answer(true, Json::array({off})), kGeneric},
    };
    server().serve(good);
    // One manager goes through the whole table, so a bad answer in one row would show in the state
    // of those that follow.
    auto m = make();
    m->check_remote_config();
    // The file is compared as text, so a cache rewritten in another form would be noticed as well.
    const std::string cached = slurp(m->local_config_path);
    ASSERT_EQ(m->config, good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_events();
        server().respond(200, c.body);
        m->check_remote_config();
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_TRUE(starts_with(capture.lines[0], c.line)) << capture.lines[0];
        EXPECT_EQ(m->config, good);
        EXPECT_EQ(slurp(m->local_config_path), cached);
        EXPECT_TRUE(events.list.empty());
        EXPECT_EQ(events.config_updated, 0);
        EXPECT_EQ(capture.quits, 0);
    }
    // An inactive update's version is never compared, so it may be anything.
    fresh_events();
    // Accepted although beta is no version. This shows that the check refuses only what the
    // processing would have to read.
    const Json inactive =
        config_with({{"updates", Json::array({{{"version", "beta"}, {"active", false}}})}});
    server().serve(inactive);
    m->check_remote_config();
    EXPECT_EQ(m->config, inactive);
    EXPECT_EQ(events.config_updated, 1);
}

// Nesting is bounded while the answer is parsed: deeper than 64 levels is
// refused at once with the generic line, whatever its size; 64 is taken.
TEST_F(RemoteConfigTest, DeeplyNestedAnswersAreRefused) {
    // `levels` arrays around a 0, in the config's key "pad": the answer
    // itself and its config add two levels.
    const auto nested = [](std::size_t levels) {
        return R"({"success": true, "config": {"global_active": false, "pad": )" +
               std::string(levels, '[') + "0" + std::string(levels, ']') + "}}";
    };
    server().serve(config_with({}));
    auto m = make();
    m->check_remote_config();
    const std::string cached = slurp(m->local_config_path);
    for (std::size_t levels : {63u, 62u + 10u, 60000u}) {
        SCOPED_TRACE(levels);
        fresh_events();
        server().respond(200, nested(levels));
        m->check_remote_config();
        EXPECT_EQ(capture.lines, std::vector<std::string>{
                                     kGeneric +
                                     std::string("the answer is nested deeper than 64 levels")});
        EXPECT_EQ(slurp(m->local_config_path), cached);
        EXPECT_FALSE(m->is_app_disabled());
    }
    fresh_events();
    server().respond(200, nested(62));
    m->check_remote_config();
    // The line for a switched-off application shows that the answer was not merely parsed but
    // processed.
    EXPECT_EQ(capture.lines, std::vector<std::string>{"האפליקציה מושבתת גלובלית"});
    EXPECT_TRUE(m->is_app_disabled());
    // Without the answer around it the configuration is one level shallower, so what was accepted
    // at the limit can also be read back from the cache, which has the same bound.
    EXPECT_EQ(parse_remote_json(slurp(m->local_config_path)), m->config);
}

// Indentation grows with the depth: a small answer could make a cache of many
// times its size. Past the cap the cache is not written, the last good copy
// stays, and the poll goes on with the configuration received.
TEST_F(RemoteConfigTest, CacheIsCapped) {
    server().serve(config_with({}));
    auto m = make();
    m->check_remote_config();
    const std::string cached = slurp(m->local_config_path);
    // 70,000 zeros 62 levels down: about 130 octets each in the cache.
    std::string zeros = "0";
    for (int i = 1; i < 70000; ++i) zeros += ",0";
    // The zeros lie in 62 arrays, and the answer and its config make 64 levels, just within the
    // bound. In the cache each zero stands at level 63: 126 spaces, the digit, a comma and a line
    // break make 129 octets. Times 70,000 that is about 9.0 million, above the cap of 8388608.
    const std::string body = R"({"success": true, "config": {"messages": [{"id": "m"}], "pad": )" +
                             std::string(61, '[') + "[" + zeros + "]" + std::string(61, ']') +
                             "}}";
    // Keeps the example honest: the answer is far below the 5 MB limit, so the cache's cap is what
    // stops it.
    ASSERT_LT(body.size(), 200u * 1024);
    fresh_events();
    server().respond(200, body);
    m->check_remote_config();
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0],
              "שגיאה בשמירת תצורה מקומית: the configuration takes more than 8388608 bytes as the "
              "cache writes it");
    EXPECT_EQ(slurp(m->local_config_path), cached);
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"new_message"});
    EXPECT_EQ(events.config_updated, 1);
}

TEST_F(RemoteConfigTest, MessageFiltering) {
    // Written before the manager is made, since the read ids are loaded in the constructor.
    spit(cache.path() / "read_messages.json", R"(["read"])");
    // Active false and 0 both hide a message, while null does not; for an update record 0 would
    // not hide it. An expiry one second ago hides it too. One that is unreadable or has a zone is
    // ignored without a line and the message is shown, so a bad date does not suppress a notice.
    // Messages without an id cannot be marked as read and are each shown.
    server().serve(
        config_with({{"messages", Json::array({
                                      {{"id", "inactive"}, {"active", false}},
                                      {{"id", "zero"}, {"active", 0}},
                                      {{"id", "null-active"}, {"active", nullptr}},
                                      {{"id", "read"}},
                                      {{"id", "expired"}, {"expires_at", iso(now.addSecs(-1))}},
                                      {{"id", "future"}, {"expires_at", iso(now.addSecs(60))}},
                                      {{"id", "unreadable"}, {"expires_at", "soon"}},
                                      {{"id", "zoned"}, {"expires_at", "2020-01-01T00:00:00Z"}},
                                      {{"message", "no id 1"}},
                                      {{"message", "no id 2"}},
                                  })}}));
    auto m = make();
    m->check_remote_config();
    std::vector<std::string> shown;
    // The default marks records without an id, which could not be told apart otherwise.
    for (const auto& e : events.list) shown.push_back(e.second.value("id", "(none)"));
    EXPECT_EQ(shown, (std::vector<std::string>{"null-active", "future", "unreadable", "zoned",
                                               "(none)", "(none)"}));
    // Entry 4 is the first without an id, after the four that have one. The client adds no id or
    // other key to it.
    EXPECT_EQ(events.list[4].second, (Json{{"message", "no id 1"}})) << "the record as sent";
    EXPECT_TRUE(capture.lines.empty());
}

TEST_F(RemoteConfigTest, ReadMessagesPersistAcrossRuns) {
    {
        auto m = make();
        // Each call saves the set. The empty id is ignored and the second a changes nothing.
        m->mark_message_as_read("b");
        m->mark_message_as_read(u8"הודעה");
        m->mark_message_as_read("a");
        m->mark_message_as_read("");
        m->mark_message_as_read("a");
        const std::string text = slurp(cache.path() / "read_messages.json");
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // The ids are kept in a std::set, hence sorted by their UTF-8 octets, which puts Hebrew
        // after the Latin letters. In this raw literal the escapes are plain text, as they stand
        // in the file.
        EXPECT_EQ(text, R"(["a", "b", "\u05d4\u05d5\u05d3\u05e2\u05d4"])");
    }
    server().serve(config_with(
        {{"messages", Json::array({{{"id", "a"}}, {{"id", "c"}}, {{"id", u8"הודעה"}}})}}));
    // The first manager is gone, so what this one knows can only come from the file. Its ids are
    // compared unescaped, which shows that the Hebrew one survives the round trip.
    auto m = make();
    EXPECT_EQ(m->read_message_ids, (std::set<std::string>{"a", "b", u8"הודעה"}));
    m->check_remote_config();
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].second["id"], "c");
}

TEST_F(RemoteConfigTest, ReadMessagesFileFailures) {
    spit(cache.path() / "read_messages.json", "{broken");
    {
        auto m = make();
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_TRUE(starts_with(capture.lines[0], "שגיאה בטעינת הודעות שנקראו: "));
        EXPECT_TRUE(m->read_message_ids.empty());
    }
    capture.lines.clear();
    fs::remove(cache.path() / "read_messages.json");
    // A folder of that name makes reading and writing fail on every system, even for a user whom
    // file permissions would not stop.
    fs::create_directory(cache.path() / "read_messages.json");  // cannot be written as a file
    auto m = make();
    capture.lines.clear();  // reading it failed as well
    m->mark_message_as_read("x");
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_TRUE(starts_with(capture.lines[0], "שגיאה בשמירת הודעות שנקראו: "));
    // The id stays in memory although it could not be saved, so the message is not shown again in
    // this run.
    EXPECT_EQ(m->read_message_ids.count("x"), 1u);
}

TEST_F(RemoteConfigTest, CacheWriteFailureDoesNotStopThePoll) {
    fs::create_directory(cache.path() / "remote_config_cache.json");
    server().serve(config_with({{"messages", Json::array({{{"id", "m"}}})}}));
    auto m = make();
    m->check_remote_config();
    // The first line comes from the constructor, which finds something in the cache's place that
    // it cannot read; the second comes from the poll that tries to write there.
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_TRUE(starts_with(capture.lines[0], "שגיאה בטעינת תצורה מקומית: "));
    EXPECT_TRUE(starts_with(capture.lines[1], "שגיאה בשמירת תצורה מקומית: "));
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"new_message"});
    EXPECT_EQ(events.config_updated, 1);
}

#ifndef _WIN32
// A cache that cannot be written whole (here: past the file size limit) leaves
// the last good copy, not a truncated one.
TEST_F(RemoteConfigTest, ACacheWriteThatFailsMidwayKeepsTheLastGoodCopy) {
    server().serve(config_with({}));
    auto m = make();
    m->check_remote_config();
    const std::string good = slurp(m->local_config_path);
    ASSERT_FALSE(good.empty());
    // The old copy must fit under the limit set below, and the new one, with its 64 KB message,
    // must not.
    ASSERT_LT(good.size(), 4096u);
    server().serve(config_with(
        {{"messages", Json::array({{{"id", "big"}, {"message", std::string(64 * 1024, 'x')}}})}}));
    capture.lines.clear();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. A process may raise that again up to its hard limit without
    // privileges, so it can be put back afterwards.
    rlimit small = old;
    small.rlim_cur = 4096;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the client can handle. It has to be ignored before the
    // limit applies, and the limit is lifted before the handler returns.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so it spans this one call and is lifted before
    // anything is checked.
    m->check_remote_config();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(slurp(m->local_config_path), good);
    ASSERT_FALSE(capture.lines.empty());
    EXPECT_TRUE(starts_with(capture.lines.back(), "שגיאה בשמירת תצורה מקומית: "));
}
#endif

// A poll nested inside a notice (the hourly timer firing while a modal dialog
// is open) replaces `config`; the interrupted loops go on over their own lists.
TEST_F(RemoteConfigTest, NestedPollDuringMessagesAndUpdates) {
    // With an hour past the date, the graces of 5 and 4 days leave 4 and 3, so both updates warn
    // and the loop goes through the whole list. If it walked over config itself, the nested poll
    // would destroy the records under it.
    const Json first = config_with(
        {{"updates", Json::array({{{"version", "2.0.0"},
                                   {"becomes_required_date", iso(now.addSecs(-3600))},
                                   {"grace_period_days", 5}},
                                  {{"version", "2.1.0"},
                                   {"becomes_required_date", iso(now.addSecs(-3600))},
                                   {"grace_period_days", 4}}})},
         {"messages", Json::array({{{"id", "m1"}, {"message", std::string(4000, 'x')}},
                                   {{"id", "m2"}, {"message", std::string(4000, 'y')}}})}});
    const Json second = config_with({{"messages", Json::array({{{"id", "n1"}}})}});
    server().serve(first);
    auto m = make();
    int nested = 0;
    events.on_event = [&](const std::string& kind, const Json& arg) {
        const bool trigger = (kind == "update_available" && arg["latest_version"] == "2.0.0") ||
                             (kind == "new_message" && arg["id"] == "m1");
        if (trigger) {
            ++nested;
            // The answer is changed before the nested poll, which therefore receives the second
            // configuration. That one holds neither trigger, so the nesting goes one level deep.
            server().serve(second);
            m->check_remote_config();
        }
    };
    m->check_remote_config();
    std::vector<std::string> seen;
    for (const auto& [kind, arg] : events.list)
        seen.push_back(kind == "new_message" ? arg["id"].get<std::string>()
                                             : arg["latest_version"].get<std::string>());
    // The updates loop keeps its list (2.1.0 after the nested n1); the
    // messages step starts after the interruption and reads the new config
    // (n1), whose own nested poll (at m1) never comes.
    EXPECT_EQ(seen, (std::vector<std::string>{"2.0.0", "n1", "2.1.0", "n1"}));
    EXPECT_EQ(nested, 1);

    // The messages loop on its own: nested at m1, the outer loop still reaches m2.
    events.list.clear();
    nested = 0;
    // The hook is still in place and now fires at m1, as no update comes before it.
    server().serve(config_with({{"messages", first["messages"]}}));
    m->check_remote_config();
    seen.clear();
    for (const auto& e : events.list) seen.push_back(e.second["id"].get<std::string>());
    EXPECT_EQ(seen, (std::vector<std::string>{"m1", "n1", "m2"}));
    // The outer poll does not put its own configuration back when it ends: the one received last
    // stays current.
    EXPECT_EQ(m->config, second);
}

TEST_F(RemoteConfigTest, PendingUpdates) {
    server().serve(
        config_with({{"updates", Json::array({{{"version", "2.0"}},
                                              {{"version", "1.0"}},
                                              {{"version", "1.0.1"}, {"active", false}}})}}));
    auto m = make();
    m->check_remote_config();
    // Pending means newer than the client, whatever else the record says: 1.0.1 is listed although
    // it is inactive, and 1.0 is left out. The order is that of the configuration.
    const auto pending = m->get_pending_updates();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0]["version"], "2.0");
    EXPECT_EQ(pending[1]["version"], "1.0.1");
}

TEST_F(RemoteConfigTest, StartMonitoringPollsThenStartsTheTimer) {
    server().serve(config_with({}));
    auto m = make();
    EXPECT_FALSE(m->timer.isActive());
    // The first poll is waited for inside this call, so the request is already recorded when it
    // returns, and a start-up notice comes without an hour's delay.
    m->start_monitoring();
    EXPECT_EQ(server().requests().size(), 1u);
    EXPECT_TRUE(m->timer.isActive());
    EXPECT_EQ(m->timer.interval(), 3600000);
    EXPECT_FALSE(m->timer.isSingleShot());
    m->stop_monitoring();
    EXPECT_FALSE(m->timer.isActive());
}

// The hourly poll does not hold the event loop while the service takes its
// time: the tick returns with the request under way, a second tick meanwhile
// starts nothing, and the answer is processed when it comes, as a waited
// poll's would be.
TEST_F(RemoteConfigTest, TimerTickPollsInTheBackground) {
    server().serve(config_with({{"messages", Json::array({{{"id", "m"}}})}}));
    auto m = make();
    QMetaObject::invokeMethod(&m->timer, "timeout", Qt::DirectConnection);
    EXPECT_TRUE(m->poll_in_progress());
    // The answer is handled by the event loop, which has not run since the tick.
    EXPECT_TRUE(events.list.empty());
    // Comes while the first request is still under way; a single request at the end shows that it
    // started none.
    QMetaObject::invokeMethod(&m->timer, "timeout", Qt::DirectConnection);
    ASSERT_TRUE(run_until([&] { return !m->poll_in_progress(); }));
    EXPECT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"new_message"});
    EXPECT_EQ(events.config_updated, 1);
    EXPECT_TRUE(fs::exists(m->local_config_path));

    // A service that never answers: the tick still returns at once, and the
    // time-out ends the poll with the generic line.
    fresh();
    auto silent = make(server().url(server().silent_https_port), 300);
    QMetaObject::invokeMethod(&silent->timer, "timeout", Qt::DirectConnection);
    EXPECT_TRUE(silent->poll_in_progress());
    // Nothing is reported yet: the deadline is watched by the event loop too, not by the tick.
    EXPECT_TRUE(capture.lines.empty());
    ASSERT_TRUE(run_until([&] { return !silent->poll_in_progress(); }));
    EXPECT_EQ(capture.lines,
              std::vector<std::string>{kGeneric +
                                       std::string("timed out waiting for the answer after 300 ms")});
    EXPECT_TRUE(events.list.empty());
}

// Start-up reads the endpoint, token and CA from the deployment environment,
// and the first poll's notice comes before any window exists.
TEST_F(RemoteConfigTest, StartUpFollowsTheDeploymentEnvironment) {
    server().serve(config_with({{"global_active", false}, {"disable_message", "off"}}));
    // Makes the default cache folder a temporary one, so that start-up leaves the user's own data
    // alone.
    TempDir appdata("brenvald-appdata");
    ScopedEnv a("APPDATA", appdata.path().string());
    ScopedEnv u("BRENVALD_REMOTE_CONFIG_URL", server().url());
    ScopedEnv t("BRENVALD_REMOTE_CONFIG_TOKEN", kToken);
    ScopedEnv c("BRENVALD_REMOTE_CONFIG_CA_BUNDLE", server().ca_bundle());

    // Answers the first notice as soon as its modal loop runs; it keeps looking
    // while the request's own loop runs before that.
    std::vector<QString> answered;
    QString splash_seen;  // by the time the notice came
    // The notice is modal: start_remote_configuration does not return until someone closes it. A
    // timer is the way in, since the modal loop goes on serving timers.
    QTimer answerer;
    answerer.setInterval(0);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The splash is sampled until the first notice has been answered, so the text kept is
            // the one shown during the check.
            if (auto* s = qobject_cast<StartupSplash*>(w); s && s->isVisible() && answered.empty())
                splash_seen = s->heading() + " / " + s->status();
            auto* d = qobject_cast<RemoteNotificationDialog*>(w);
            if (!d || !d->isVisible()) continue;
            // Records the title before the click closes the dialog, and marks one that has a
            // parent, since no window exists yet to be one.
            answered.push_back(d->windowTitle() + (d->parentWidget() ? " (parent)" : ""));
            d->close_button()->click();
        }
    });
    answerer.start();
    // Runs the whole start-up: settings from the environment, splash, a waited first poll and its
    // notice.
    RemoteConfiguration remote = start_remote_configuration(ensure_app());
    answerer.stop();
    EXPECT_EQ(answered, std::vector<QString>{u8"האפליקציה הושבתה"}) << "one notice, no parent";
    EXPECT_EQ(splash_seen, u8"התוכנה מופעלת / בודקת את הגדרות התצורה, אנא המתינו…");
    ASSERT_TRUE(remote.splash);
    EXPECT_TRUE(remote.splash->isVisible()) << "start-up closes it when the window opens";
    EXPECT_EQ(capture.quits, 2) << "the client's quit and the blocking notice's";
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
    EXPECT_TRUE(fs::exists(appdata.path() / "Velmora" / "remote_config_cache.json"));
    // Monitoring is started even though the poll switched the application off.
    EXPECT_TRUE(remote.manager->timer.isActive());
}

TEST(RemoteQuit, QueuedQuitEndsTheEventLoop) {
    QApplication& app = ensure_app();
    bool quit_seen = false;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { quit_seen = true; });
    // A quit before exec() would have no effect in Qt. The delay lets the event loop start first,
    // which matters because start-up can ask to quit before the application runs.
    request_application_quit();  // the real requester: a 100 ms single-shot timer
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(quit_seen);
}

// --- Deployment settings -------------------------------------------------------

TEST(RemoteDeployment, FileAndEnvironment) {
    TempDir dir("brenvald-deploy");
    // Emptied so that the file alone decides at first; an empty variable does not override what
    // the file says.
    ScopedEnv u("BRENVALD_REMOTE_CONFIG_URL", ""), t("BRENVALD_REMOTE_CONFIG_TOKEN", ""),
        c("BRENVALD_REMOTE_CONFIG_CA_BUNDLE", "");
    Capture capture;
    // A missing file is normal: the settings are empty and no line is written, as the check
    // further down confirms.
    EXPECT_TRUE(load_deployment_settings(dir.path()).api_url.empty());

    spit(dir.path() / "deployment.json",
         R"({"remote_config_url": "https://config.example/api.php",
             "remote_config_token": "abc", "remote_config_ca_bundle": "ca.pem"})");
    auto s = load_deployment_settings(dir.path());
    EXPECT_EQ(s.api_url, "https://config.example/api.php");
    EXPECT_EQ(s.api_token, "abc");
    // A relative CA path is taken from the folder of the settings file, not from the working
    // directory.
    EXPECT_EQ(s.ca_bundle, (dir.path() / "ca.pem").string());
    {
        // Each variable overrides its own setting in the file. A CA path that is absolute stays as
        // it is.
        ScopedEnv u2("BRENVALD_REMOTE_CONFIG_URL", "https://other.example/api.php");
        ScopedEnv t2("BRENVALD_REMOTE_CONFIG_TOKEN", "xyz");
        ScopedEnv c2("BRENVALD_REMOTE_CONFIG_CA_BUNDLE", "/etc/ca.pem");
        s = load_deployment_settings(dir.path());
        EXPECT_EQ(s.api_url, "https://other.example/api.php");
        EXPECT_EQ(s.api_token, "xyz");
        EXPECT_EQ(s.ca_bundle, "/etc/ca.pem");
    }
    EXPECT_TRUE(capture.lines.empty());

    // The text breaks off after the token. Nothing is taken from a file that does not parse, even
    // the part before the error, and the line that reports it must not quote the file, since that
    // would write the token out.
    spit(dir.path() / "deployment.json", R"({"remote_config_token": "secret_token_value", oops})");
    s = load_deployment_settings(dir.path());
    EXPECT_TRUE(s.api_token.empty());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].find("secret_token_value"), std::string::npos) << capture.lines[0];
}

}  // namespace
}  // namespace brenvald::testing
