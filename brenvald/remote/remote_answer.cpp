/*
 * Decides whether a parsed answer holds a usable configuration, and produces the text that is
 * cached for it. A poll calls configuration_of_answer first, then check_configuration on its
 * result, and takes the configuration and writes cache_text's string only when both have passed.
 * The checks change nothing: they return or throw, and a fault inside a list entry names its
 * place, such as "updates[2]: ".
 */
#include "brenvald/remote/remote_answer.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include "brenvald/remote/version_rules.h"

namespace brenvald {

namespace {

bool success_is_true(const RemoteRecord& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return is_truthy(v);
    return false;
}

void check_version(const RemoteRecord& record, const char* key, const std::string& fallback,
                   const std::string& app_version, const std::string& where) {
    try {
        // The result is dropped: the call is made for its exception, so that a version which
        // cannot be compared is found here and not midway through processing.
        compare_versions(version_value(record, key, fallback), app_version);
    } catch (const std::exception& e) {
        throw std::runtime_error(where + e.what());
    }
}

// A list's entries must be objects.
void check_records(const RemoteRecord& config, const char* key,
                   const std::function<void(const RemoteRecord&, const std::string&)>& check) {
    auto it = config.find(key);
    if (it == config.end()) return;
    if (!it->is_array()) throw std::runtime_error(std::string(key) + " is not a list");
    std::size_t i = 0;
    for (const auto& record : *it) {
        const std::string where = std::string(key) + "[" + std::to_string(i++) + "]";
        require_object(record, where.c_str());
        check(record, where + ": ");
    }
}

// Writes into a string, and stops the writer once the text would pass `cap`.
class CappedText : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    CappedText(std::string& out, std::size_t cap) : out_(out), cap_(cap) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t n) override {
        // out_ starts empty and grows only through this method, so it never exceeds cap_ and the
        // subtraction cannot wrap. With a cap of 10 and 8 characters held, 2 more fit and 3 throw.
        if (n > cap_ - out_.size())
            throw std::runtime_error("the configuration takes more than " +
                                     std::to_string(cap_) + " bytes as the cache writes it");
        out_.append(s, n);
    }

  private:
    std::string& out_;
    std::size_t cap_;
};

}  // namespace

std::optional<RemoteRecord> configuration_of_answer(const RemoteRecord& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto success = answer.find("success");
    auto config = answer.find("config");
    // The test for a missing `success` must stay ahead of the dereference, which is not valid on
    // end().
    if (success == answer.end() || !success_is_true(*success) || config == answer.end())
        return std::nullopt;
    return *config;
}

void check_configuration(const RemoteRecord& config, const std::string& app_version) {
    require_object(config, "config");
    check_version(config, "min_version", "1.0.0", app_version, "min_version: ");
    check_version(config, "latest_version", "1.0.0", app_version, "latest_version: ");
    check_records(config, "updates", [&](const RemoteRecord& update, const std::string& where) {
        // An inactive update's version is read, but skipped before it is compared.
        const bool inactive = update.contains("active") && is_json_false(update["active"]);
        try {
            const std::string version = version_value(update, "version", "");
            if (!inactive) compare_versions(version, app_version);
        } catch (const std::exception& e) {
            throw std::runtime_error(where + e.what());
        }
    });
    // Nothing inside a message is checked here; the empty callback leaves just the tests that
    // `messages`, when present, is a list of objects.
    check_records(config, "messages", [](const RemoteRecord&, const std::string&) {});
}

std::string cache_text(const RemoteRecord& config) {
    std::string out;
    // The library's own writer, given an output that stops it at the cap.
    nlohmann::detail::serializer<RemoteRecord> writer(
        std::make_shared<CappedText>(out, kMaxCacheBytes), ' ');
    writer.dump(config, true, true, 2);
    return out;
}

}  // namespace brenvald
