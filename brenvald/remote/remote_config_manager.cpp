/*
 * Polls a web service for the program's configuration and turns it into signals: the program
 * disabled, an update required or available, a message to show. The waited poll and the timer's
 * background poll meet in _take_answer, which checks the answer, replaces `config`, writes the
 * cache and only then announces. polling_ keeps requests to one at a time and is cleared before
 * the announcements, because a receiver may run an event loop in which the next poll starts and
 * replaces `config`. Construction loads the cache and the read ids but emits nothing, so receivers
 * are to be connected before start_monitoring.
 */
#include "brenvald/remote/remote_config_manager.h"

#include <QUrl>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "brenvald/common/app_folders.h"
#include "brenvald/common/files.h"
#include "brenvald/remote/console_output.h"
#include "brenvald/remote/deployment_settings.h"
#include "brenvald/remote/https_request.h"
#include "brenvald/remote/local_datetime.h"
#include "brenvald/remote/quit_request.h"
#include "brenvald/remote/remote_answer.h"
#include "brenvald/remote/version_rules.h"
#include "brenvald/common/file_output.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace {

// Fallbacks for disable_message, update_message and update_available_message, used when the
// configuration gives no text of its own.
const char kDefaultDisableMessage[] = "האפליקציה הושבתה על ידי המנהל";
const char kDefaultUpdateMessage[] = "גרסת התוכנה שלך ישנה ונדרש עדכון.";
const char kDefaultUpdateAvailableMessage[] = "קיימת גרסה חדשה של התוכנה.";

// The client's own files, never larger than the cache may be written: a
// bigger one (a cache of an older version, indented past reason) is not read.
std::string read_text_file(const fs::path& file) {
    // Failing to learn the size is not fatal: the read below then decides, and its error carries
    // the reason.
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > kMaxCacheBytes)
        throw std::runtime_error(file.u8string() + " is larger than " +
                                 std::to_string(kMaxCacheBytes) + " bytes");
    std::string text;
    if (!read_whole_file(file.u8string(), text))
        throw std::runtime_error("cannot read " + file.u8string() + ": " + std::strerror(errno));
    // Checked again on what was really read: the size may have been unavailable above, or the file
    // may have grown since.
    if (text.size() > kMaxCacheBytes)
        throw std::runtime_error(file.u8string() + " is larger than " +
                                 std::to_string(kMaxCacheBytes) + " bytes");
    return text;
}

// As every output of the program is written: through a temporary beside it,
// renamed over the old one, so a crash or a full disk mid-write leaves the
// last good copy rather than a truncated one.
void write_whole_file(const fs::path& file, const std::string& content) {
    write_file_atomically(file.u8string(), [&](const OctetSink& sink) {
        sink(content.data(), content.size());
    });
}

// The endpoint must be https with a host and carry no credentials, so that
// neither the token nor the configuration ever travels in the clear; it names
// the service's api.php and carries no query, which the request's own would
// replace.
QUrl checked_endpoint(const std::string& api_url) {
    if (api_url.empty()) throw std::runtime_error("no remote configuration endpoint is configured");
    // StrictMode makes a malformed address invalid instead of letting Qt repair it into a
    // different one.
    QUrl url(QString::fromStdString(api_url), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty())
        throw std::runtime_error("the remote configuration endpoint is not an https URL");
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        throw std::runtime_error("the remote configuration endpoint carries credentials");
    // Looks at the last path segment alone: "/service/api.php" passes, while "/api.php/" has an
    // empty last segment and is refused.
    if (url.fileName() != QLatin1String("api.php"))
        throw std::runtime_error(
            "the remote configuration endpoint's path does not end in api.php");
    if (url.hasQuery() || url.hasFragment())
        throw std::runtime_error("the remote configuration endpoint carries a query or a fragment");
    url.setQuery(QStringLiteral("action=get_remote_config"));
    return url;
}

// A line break or another control character would let the token add headers
// of its own to the request.
QByteArray authorization_for(const std::string& token) {
    // Read as unsigned char so that octets from 0x80 up compare above 0x7e; as a signed char they
    // would be negative. An empty token passes and leaves just the "Bearer " prefix.
    for (unsigned char ch : token)
        if (ch < 0x20 || ch > 0x7e)
            throw std::runtime_error(
                "the API token holds a character outside printable ASCII; nothing was sent");
    return QByteArray("Bearer ") + QByteArray::fromStdString(token);
}

// 0 when absent; a whole number, also when written with a fraction of zero
// (2.0).
std::int64_t grace_period_days(const RemoteRecord& update) {
    // Anything present but not a whole number raises, so the caller can skip that one record: 2.0
    // gives 2, while 2.5 and the text "3" are refused.
    auto it = update.find("grace_period_days");
    if (it == update.end()) return 0;
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // The bound is tested before the cast because converting a double outside the range of
        // int64 is undefined; below 1e15 a double also holds whole numbers exactly.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15)
            return static_cast<std::int64_t>(d);
    }
    throw std::runtime_error("grace_period_days is not a whole number");
}

}  // namespace

fs::path remote_app_data_dir() {
#if defined(_WIN32) || defined(__APPLE__)
    return app_data_folder() / "Velmora";
#else
    if (!env_path("APPDATA").empty()) return app_data_folder() / "Velmora";
    // Linux: under XDG_DATA_HOME (by default ~/.local/share). What an earlier
    // version kept in ~/Velmora is taken over once, when the new folder is made.
    fs::path data = env_path("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask; otherwise the folder would depend
    // on the directory the program was started from.
    if (data.empty() || !data.is_absolute()) data = home_folder() / ".local" / "share";
    const fs::path dir = data / "Velmora";
    const fs::path earlier = home_folder() / "Velmora";
    std::error_code ec;
    // The order matters: the new folder is made only if it is absent and the earlier one exists,
    // and the copy runs only if this call made it. The folder's existence is thus the mark that
    // the takeover is done, and later starts do not overwrite newer files with old ones.
    if (!fs::exists(dir, ec) && fs::is_directory(earlier, ec) && fs::create_directories(dir, ec)) {
        for (const char* name : {"remote_config_cache.json", "read_messages.json"})
            if (fs::exists(earlier / name, ec)) fs::copy_file(earlier / name, dir / name, ec);
    }
    return dir;
#endif
}

RemoteConfigManager::RemoteConfigManager(const std::string& app_version_in,
                                         const std::string& api_url_in,
                                         const std::string& api_token,
                                         const std::string& local_cache_dir_in,
                                         int check_interval_minutes, RemoteConfigOptions options,
                                         QObject* parent)
    : QObject(parent),
      app_version(app_version_in),
      api_url(api_url_in),
      api_token_(api_token),
      options_(std::move(options)) {
    // The deployment's token and CA bundle come in only together with its endpoint. A caller who
    // names an api_url keeps exactly the token and bundle it passed, even empty ones, so the
    // deployment's token is not sent to some other address.
    if (api_url.empty()) {
        const DeploymentSettings deployment = load_deployment_settings(program_directory());
        api_url = deployment.api_url;
        if (api_token_.empty()) api_token_ = deployment.api_token;
        if (options_.ca_bundle.empty()) options_.ca_bundle = deployment.ca_bundle;
    }
    local_cache_dir =
        local_cache_dir_in.empty() ? remote_app_data_dir() : utf8_path(local_cache_dir_in);
    std::error_code ec;
    fs::create_directories(local_cache_dir, ec);  // a failure shows up at the first write
    local_config_path = local_cache_dir / "remote_config_cache.json";
    read_messages_path = local_cache_dir / "read_messages.json";
    // Both loads need the paths set just above, and the second also needs app_version and the
    // clock in options_. The loaded configuration is not processed here, though is_app_disabled
    // and get_pending_updates already answer from it.
    _load_read_messages();
    _load_cached_config();
    // Minutes to the milliseconds QTimer takes: 60 gives 3,600,000. The product is an int, so
    // 35,791 minutes is the most that fits.
    check_interval = check_interval_minutes * 60 * 1000;
    timer.setSingleShot(false);
    // The hourly poll runs in the background: the window goes on answering
    // while the service takes its time, and the answer is processed when it
    // comes.
    connect(&timer, &QTimer::timeout, this, &RemoteConfigManager::_poll_in_background);
}

// The local date and time are relabelled as UTC, not converted, to match what parse_local_datetime
// returns. With real time zones, a clock change between two moments would add or take an hour and
// could shift a day count.
QDateTime RemoteConfigManager::now() const {
    if (options_.clock) return options_.clock();
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

// Lines may quote the service's answer or an exception's text, so every line this class prints
// goes through here. The empty-token test comes first because an empty string is found at every
// position, and the replacement below would not end.
void RemoteConfigManager::_say(const std::string& line) const {
    if (api_token_.empty() || line.find(api_token_) == std::string::npos) {
        write_console_line(line);
        return;
    }
    std::string out = line;
    // The search resumes after the three stars just written, so a token that itself consists of
    // stars is not found again in its own replacement.
    for (std::size_t at = out.find(api_token_); at != std::string::npos;
         at = out.find(api_token_, at + 3))
        out.replace(at, api_token_.size(), "***");
    write_console_line(out);
}

// Stands in when there is no cache, or it has expired or cannot be read. Naming the running
// version as the latest and leaving both lists empty means it holds no update or message to
// announce. It stays in memory; the cache is written only from a received answer.
RemoteRecord RemoteConfigManager::_get_default_config() const {
    return RemoteRecord{
        {"global_active", true},
        {"expires_at", format_local_datetime(now().addDays(1))},
        {"min_version", "1.0.0"},
        {"latest_version", app_version},
        {"messages", RemoteRecord::array()},
        {"updates", RemoteRecord::array()},
    };
}

void RemoteConfigManager::_load_read_messages() {
    std::error_code ec;
    if (!fs::exists(read_messages_path, ec)) return;
    try {
        const RemoteRecord ids = parse_remote_json(read_text_file(read_messages_path));
        if (!ids.is_array()) throw std::runtime_error("read_messages.json is not a list");
        // An id that is not a string is kept as its JSON text, so the number 17 becomes "17".
        for (const auto& id : ids)
            read_message_ids.insert(id.is_string() ? id.get<std::string>() : id.dump());
    } catch (const std::exception& e) {
        // Drops the ids gathered before the failure, so the set is either the whole file or empty.
        read_message_ids.clear();
        _say("שגיאה בטעינת הודעות שנקראו: " + std::string(e.what()));
    }
}

// One line, ", " between the ids, every character outside ASCII escaped.
void RemoteConfigManager::_save_read_messages() {
    try {
        std::string text = "[";
        bool first = true;
        for (const auto& id : read_message_ids) {
            if (!first) text += ", ";
            first = false;
            // Going through JSON's own output quotes each id and escapes what is inside it. The
            // whole text is built before the file is touched, so a failure here leaves the saved
            // list as it was.
            text += RemoteRecord(id).dump(-1, ' ', true);
        }
        text += "]";
        write_whole_file(read_messages_path, text);
    } catch (const std::exception& e) {
        _say("שגיאה בשמירת הודעות שנקראו: " + std::string(e.what()));
    }
}

void RemoteConfigManager::_load_cached_config() {
    std::error_code ec;
    if (!fs::exists(local_config_path, ec)) {
        config = _get_default_config();
        return;
    }
    try {
        RemoteRecord cached = parse_remote_json(read_text_file(local_config_path));
        // A cache that parses but is not an object also ends here, since _is_config_expired counts
        // it as expired.
        if (_is_config_expired(cached)) {
            _say("התצורה המקומית פגה, נדרשת בדיקה מחדש");
            config = _get_default_config();
        } else {
            config = std::move(cached);
        }
    } catch (const std::exception& e) {
        _say("שגיאה בטעינת תצורה מקומית: " + std::string(e.what()));
        config = _get_default_config();
    }
}

void RemoteConfigManager::_save_config_to_cache() {
    try {
        // cache_text raises on an oversized text before anything is written, so the previous cache
        // file stays. The new configuration remains in use in memory either way.
        write_whole_file(local_config_path, cache_text(config));
    } catch (const std::exception& e) {
        _say("שגיאה בשמירת תצורה מקומית: " + std::string(e.what()));
    }
}

// Doubt counts as expired: no object, no expires_at, one that is not a string or one that cannot
// be read. _process_messages does the reverse and still shows a message whose expiry is
// unreadable.
bool RemoteConfigManager::_is_config_expired(const RemoteRecord& cached) const {
    if (!cached.is_object()) return true;
    auto it = cached.find("expires_at");
    if (it == cached.end() || !it->is_string()) return true;
    try {
        // The exact moment itself is still valid. A date alone means midnight at its start, so
        // such a configuration has already expired during the day it names.
        return now() > parse_local_datetime(it->get<std::string>());
    } catch (const std::exception&) {
        return true;
    }
}

int RemoteConfigManager::_compare_versions(const std::string& version1,
                                           const std::string& version2) {
    return compare_versions(version1, version2);
}

bool RemoteConfigManager::_check_version_requirement(const std::string& required_version) const {
    return _compare_versions(app_version, required_version) >= 0;
}

// The first poll's signals are emitted inside this call. A failed poll is reported rather than
// thrown, so the timer starts regardless, and its first tick comes a full interval after that poll
// has been dealt with.
void RemoteConfigManager::start_monitoring() {
    check_remote_config();
    timer.start(check_interval);
}

// Stops further ticks only; a background request already sent goes on, and its answer is still
// processed.
void RemoteConfigManager::stop_monitoring() {
    timer.stop();
}

// max_answer_bytes is left at its default of 5 MiB.
HttpsRequestSettings RemoteConfigManager::_request_settings() const {
    HttpsRequestSettings s;
    s.ca_bundle = options_.ca_bundle;
    s.deadline_ms = options_.deadline_ms;
    return s;
}

QByteArray RemoteConfigManager::_request_body() const {
    return QByteArray::fromStdString(RemoteRecord{{"app_version", app_version}}.dump());
}

void RemoteConfigManager::check_remote_config() {
    // One request at a time: a notice's loop can let the timer fire.
    if (polling_) return;
    HttpAnswer answer;
    try {
        polling_ = true;
        // Clears the flag when the try block is left, by an exception too, and so before
        // _take_answer below. Were it held longer, timer polls would be dropped for as long as a
        // notice stays open.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{polling_};
        answer = post_json(checked_endpoint(api_url), authorization_for(api_token_),
                           _request_body(), _request_settings());
    } catch (const std::exception& e) {
        _say("שגיאה בבדיקת תצורה מרוחקת: " + std::string(e.what()));
        return;
    }
    _take_answer(answer);
}

void RemoteConfigManager::_poll_in_background() {
    if (polling_) return;
    try {
        const QUrl url = checked_endpoint(api_url);
        const QByteArray authorization = authorization_for(api_token_);
        // Set once the endpoint and token have passed their checks, and before the request exists.
        // If constructing the request raises, the handler below clears it again; otherwise no
        // later poll could start.
        polling_ = true;
        // The callback comes from the event loop, not from the constructor, so background_ is
        // already assigned when it runs. The manager is the parent, so a pending request is
        // destroyed along with it.
        background_ = new HttpsPost(
            url, authorization, _request_body(), _request_settings(),
            [this](const HttpAnswer& answer, const std::string& error) {
                // Free before the answer is processed, as after a waited
                // request: a notice's loop may start the next poll.
                polling_ = false;
                // The request is still running this callback, so it cannot be deleted on the spot.
                // Qt holds the deletion until control is back in the loop that called us; a
                // notice's nested loop does not carry it out early, and `answer` stays valid
                // meanwhile.
                if (background_) background_->deleteLater();
                // Cleared before the answer is processed: a poll started from a notice's loop
                // stores its own request here, and clearing afterwards would lose it.
                background_ = nullptr;
                if (error.empty())
                    _take_answer(answer);
                else
                    _say("שגיאה בבדיקת תצורה מרוחקת: " + error);
            },
            this);
    } catch (const std::exception& e) {
        polling_ = false;
        _say("שגיאה בבדיקת תצורה מרוחקת: " + std::string(e.what()));
    }
}

// Whatever is thrown on the way ends as one printed line. The inner handlers only add which stage
// failed and throw on to the outer one.
void RemoteConfigManager::_take_answer(const HttpAnswer& answer) {
    try {
        if (answer.status != 200) {
            _say("לא ניתן להשיג תצורה מרוחקת: " + std::to_string(answer.status));
            _say("תוכן התגובה: " + answer.body.toStdString());
            return;
        }
        RemoteRecord data;
        try {
            data = parse_remote_json(answer.body.toStdString());
        } catch (const JsonTooDeep& e) {
            throw std::runtime_error(std::string("the answer is ") + e.what());
        } catch (const RemoteRecord::exception& e) {
            throw std::runtime_error(std::string("the answer is not JSON: ") + e.what());
        }
        std::optional<RemoteRecord> received = configuration_of_answer(data);
        if (!received) {
            _say("התקבלה תגובה לא תקינה: " + data.dump());
            return;
        }
        // Checked before it is taken: a configuration that its processing
        // would refuse neither replaces the current one nor the cache.
        try {
            check_configuration(*received, app_version);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("the configuration was not taken: ") + e.what());
        }
        config = std::move(*received);
        // Saved before processing, which may open notices or ask the program to quit; the cache
        // then already holds what was announced.
        _save_config_to_cache();
        _process_updated_config();
        // Also emitted when processing asked for a quit, since that returns normally; not emitted
        // when processing raised, although `config` and the cache have changed by then.
        emit config_updated();
    } catch (const std::exception& e) {
        _say("שגיאה בבדיקת תצורה מרוחקת: " + std::string(e.what()));
    }
}

// Only places the request and returns, so each caller must itself end the processing that follows.
void RemoteConfigManager::_queue_quit() {
    request_application_quit();
}

// Runs from the most to the least drastic step: disabled, below the minimum version, a newer
// version, the update schedule, messages. The first two, and a required update in the schedule,
// ask for a quit and skip the rest.
void RemoteConfigManager::_process_updated_config() {
    require_object(config, "config");

    // Each step reads `config` afresh: a poll nested inside a notice of an
    // earlier step may have replaced it.
    if (!is_truthy(config.value("global_active", RemoteRecord(true)))) {
        _say("האפליקציה מושבתת גלובלית");
        emit app_disabled(
            QString::fromStdString(text_value(config, "disable_message", kDefaultDisableMessage)));
        _queue_quit();
        return;
    }

    {
        const std::string min_version = version_value(config, "min_version", "1.0.0");
        // Running 1.4.0 with a minimum of 1.5.0 stops here; running exactly 1.5.0 goes on.
        if (_compare_versions(app_version, min_version) < 0) {
            _say("גרסת האפליקציה " + app_version + " ישנה מדי, נדרשת גרסה " + min_version);
            const RemoteRecord info{
                {"current_version", app_version},
                {"required_version", min_version},
                {"download_url", text_value(config, "update_url", "")},
                {"message", text_value(config, "update_message", kDefaultUpdateMessage)},
            };
            emit update_required(info);
            _queue_quit();
            return;
        }
    }

    {
        const std::string latest = version_value(config, "latest_version", "1.0.0");
        if (latest != app_version && _compare_versions(latest, app_version) > 0) {
            const RemoteRecord updates = list_value(config, "updates");
            const RemoteRecord* record = nullptr;
            // Takes the first record whose version text is identical to latest_version; a record
            // "2.0" does not match "2.0.0". `record` points into the local copy, which must live
            // as long as it is used.
            for (const auto& u : updates) {
                if (u.is_object() && u.contains("version") && u["version"].is_string() &&
                    u["version"].get_ref<const std::string&>() == latest) {
                    record = &u;
                    break;
                }
            }
            // Only the record's own "active" can hold the announcement back; without a matching
            // record, or without that field, the update is announced.
            if (record && record->contains("active") && is_json_false((*record)["active"])) {
                _say("עדכון לגרסה " + latest + " לא פעיל, מדלג");
            } else {
                _say("גרסה חדשה זמינה: " + latest + ", הגרסה הנוכחית: " + app_version);
                const RemoteRecord info{
                    {"current_version", app_version},
                    {"latest_version", latest},
                    {"download_url", text_value(config, "update_url", "")},
                    {"message", text_value(config, "update_available_message",
                                           kDefaultUpdateAvailableMessage)},
                };
                emit update_available(info);
            }
        }
    }

    if (_process_update_schedule()) return;
    _process_messages();
}

// Counts whole days to each newer version's date. More than 7 days ahead says nothing, 1 to 7
// warns, and 0 or less uses up the grace period until the update is required. A record with a bad
// date or grace period is reported and skipped, and the others still count.
bool RemoteConfigManager::_process_update_schedule() {
    // A copy: the list must outlive a nested poll that replaces `config`.
    const RemoteRecord updates = list_value(require_object(config, "config"), "updates");
    for (const auto& update : updates) {
        require_object(update, "an update record");
        const std::string version = version_value(update, "version", "");
        if (update.contains("active") && is_json_false(update["active"])) {
            _say("עדכון " + version + " לא פעיל, מדלג");
            continue;
        }
        if (_compare_versions(version, app_version) <= 0) continue;
        // Without a date the record sets no deadline; the version can still be announced through
        // latest_version.
        if (!update.contains("becomes_required_date")) continue;

        std::int64_t days = 0;
        try {
            const RemoteRecord& when = update["becomes_required_date"];
            if (!when.is_string())
                throw std::runtime_error("becomes_required_date is not a string");
            // Rounded down: 6 days 23 hours ahead gives 6 and warns with 6, while an hour past the
            // date already gives -1.
            days = whole_days_between(now(), parse_local_datetime(when.get<std::string>()));
        } catch (const std::exception& e) {
            _say("שגיאה בעיבוד תאריך עדכון: " + std::string(e.what()));
            continue;
        }

        const std::string download_url = text_value(update, "download_url", "");
        if (days >= 1 && days <= 7) {
            emit update_available(RemoteRecord{
                {"current_version", app_version},
                {"latest_version", version},
                {"download_url", download_url},
                {"message", "גרסה " + version + " תהפוך לנדרשת בעוד " + std::to_string(days) +
                                " ימים. מומלץ לעדכן בהקדם."},
            });
            // One advance warning per poll is enough; the records after it are not looked at. The
            // function still returns false, so the messages follow.
            break;
        }
        if (days <= 0) {
            // Read only now: a warning ahead of the date does not depend on it.
            std::int64_t grace = 0;
            try {
                grace = grace_period_days(update);
            } catch (const std::exception& e) {
                _say("שגיאה בעיבוד תאריך עדכון: " + std::string(e.what()));
                continue;
            }
            // `days` is zero or negative here, so adding it takes the elapsed days off the grace.
            // With a grace of 3, 25 hours past the date gives 3 - 2 = 1 day left; at 49 hours it
            // is 3 - 3 = 0 and the update is required.
            const std::int64_t left = grace + days;
            if (left > 0) {
                emit update_available(RemoteRecord{
                    {"current_version", app_version},
                    {"latest_version", version},
                    {"download_url", download_url},
                    {"message", "גרסה " + version + " הפכה לנדרשת. נותרו " + std::to_string(left) +
                                    " ימים לעדכן."},
                });
                // Goes on to the next record, unlike the advance warning, because a later one may
                // have used up its grace and be required now.
                continue;
            }
            emit update_required(RemoteRecord{
                {"current_version", app_version},
                {"required_version", version},
                {"download_url", download_url},
                {"message",
                 "גרסה " + version + " נדרשת כעת. יש לעדכן כדי להמשיך להשתמש באפליקציה."},
            });
            _queue_quit();
            return true;
        }
    }
    return false;
}

// Emitting a message does not mark it as read: it comes again with every processed poll until
// mark_message_as_read is called with its id or it expires.
void RemoteConfigManager::_process_messages() {
    // A copy, for the same reason as the update schedule's.
    const RemoteRecord messages = list_value(require_object(config, "config"), "messages");
    for (const auto& message : messages) {
        require_object(message, "a message record");
        if (message.contains("active") && equals_false(message["active"])) continue;
        const std::string id = text_value(message, "id", "");
        // Looked up afresh for each message, so an id that a receiver marks as read during this
        // loop also hides later entries with the same id.
        if (read_message_ids.count(id)) continue;
        if (auto it = message.find("expires_at"); it != message.end() && it->is_string()) {
            try {
                if (now() > parse_local_datetime(it->get<std::string>())) continue;
            } catch (const std::exception&) {
                // An unreadable expiry does not hide the message.
            }
        }
        emit new_message(message);
    }
}

// _process_messages gives a message without an id the empty one, so recording an empty id would
// hide all such messages.
void RemoteConfigManager::mark_message_as_read(const std::string& message_id) {
    if (message_id.empty()) return;
    read_message_ids.insert(message_id);
    _save_read_messages();
}

// Returns copies of the records newer than the running version, in the order of the list. Neither
// "active" nor the date is consulted here, so a caller that cares must check them itself.
std::vector<RemoteRecord> RemoteConfigManager::get_pending_updates() const {
    std::vector<RemoteRecord> out;
    try {
        for (const auto& u : list_value(require_object(config, "config"), "updates")) {
            if (!u.is_object()) continue;
            try {
                if (_compare_versions(version_value(u, "version", ""), app_version) > 0)
                    out.push_back(u);
            } catch (const std::exception&) {
                // A record whose version cannot be compared is not pending.
            }
        }
    } catch (const std::exception&) {
    }
    return out;
}

// A missing global_active counts as active, as in _process_updated_config. The answer follows the
// current `config`, which may come from the cache before any poll.
bool RemoteConfigManager::is_app_disabled() const {
    if (!config.is_object()) return false;
    return !is_truthy(config.value("global_active", RemoteRecord(true)));
}

}  // namespace brenvald
