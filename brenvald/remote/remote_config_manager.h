#pragma once
// The client of the remote configuration service: polls it at start-up and
// then every interval, caches what it sends, and decides from it what is
// announced, one signal per announcement. Failures never leave it; each
// becomes a Hebrew line on standard output.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brenvald/remote/https_request.h"
#include "brenvald/remote/remote_record.h"

namespace brenvald {

struct RemoteConfigOptions {
    std::string ca_bundle;             // empty: the system's CAs
    int deadline_ms = 30000;           // each request, from its start to its answer
    std::function<QDateTime()> clock;  // naive local now; empty: the system clock
};

class RemoteConfigManager : public QObject {
    Q_OBJECT

  public:
    // An empty api_url takes the deployment's endpoint (and then its token and
    // CA bundle when those are empty too); an empty local_cache_dir the
    // application-data folder.
    RemoteConfigManager(const std::string& app_version, const std::string& api_url,
                        const std::string& api_token, const std::string& local_cache_dir = {},
                        int check_interval_minutes = 60, RemoteConfigOptions options = {},
                        QObject* parent = nullptr);

    // The first poll, waited for, then the timer.
    void start_monitoring();
    void stop_monitoring();
    // One poll, waited for (user input stays queued meanwhile).
    void check_remote_config();
    // One poll started in the background, as the timer runs it; its answer is
    // processed from the event loop when it arrives. Nothing when a poll is
    // under way already.
    void _poll_in_background();
    bool poll_in_progress() const { return polling_; }
    void mark_message_as_read(const std::string& message_id);
    std::vector<RemoteRecord> get_pending_updates() const;
    bool is_app_disabled() const;

    // compare_versions (version_rules.h).
    static int _compare_versions(const std::string& version1, const std::string& version2);
    bool _check_version_requirement(const std::string& required_version) const;
    bool _is_config_expired(const RemoteRecord& config) const;

    const std::string app_version;
    std::string api_url;
    std::filesystem::path local_cache_dir;
    std::filesystem::path local_config_path;
    std::filesystem::path read_messages_path;
    std::set<std::string> read_message_ids;
    RemoteRecord config;
    int check_interval;
    QTimer timer;

  signals:
    void config_updated();
    void app_disabled(const QString& message);
    void new_message(const brenvald::RemoteRecord& message);
    void update_available(const brenvald::RemoteRecord& update_info);
    void update_required(const brenvald::RemoteRecord& update_info);

  private:
    QDateTime now() const;
    HttpsRequestSettings _request_settings() const;
    QByteArray _request_body() const;
    // Steps 2 to 6 of a poll, for the answer of a waited or a background request.
    void _take_answer(const HttpAnswer& answer);
    RemoteRecord _get_default_config() const;
    void _load_read_messages();
    void _save_read_messages();
    void _load_cached_config();
    void _save_config_to_cache();
    void _process_updated_config();
    void _process_messages();
    // Returns true when it queued a quit.
    bool _process_update_schedule();
    void _queue_quit();
    // The line without the token, should the service ever echo it back.
    void _say(const std::string& line) const;

    std::string api_token_;
    RemoteConfigOptions options_;
    bool polling_ = false;
    QPointer<HttpsPost> background_;
};

// The application-data folder: "Velmora" in %APPDATA%, or in the home folder
// when APPDATA is unset or empty (app_data_folder(), wide on Windows).
std::filesystem::path remote_app_data_dir();

}  // namespace brenvald
