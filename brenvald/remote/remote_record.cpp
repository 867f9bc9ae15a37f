/*
 * Parses the service's JSON under a depth limit and reads single fields from it. The readers
 * differ in strictness: text_value accepts a value of another kind, while version_value and
 * list_value throw, which leaves the caller to abandon the record.
 */
#include "brenvald/remote/remote_record.h"

#include <cstdint>
#include <stdexcept>

namespace brenvald {

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}

RemoteRecord parse_remote_json(const std::string& text) {
    // `depth` counts the containers around the one that starts: 0 for the
    // outermost.
    return RemoteRecord::parse(text, [](int depth, RemoteRecord::parse_event_t event,
                                        RemoteRecord&) {
        // Checked as a container opens, before its contents are read. With a limit of 64, the 64th
        // nested level starts at depth 63 and passes; the 65th starts at 64 and throws.
        if ((event == RemoteRecord::parse_event_t::object_start ||
             event == RemoteRecord::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw JsonTooDeep();
        return true;
    });
}

// Text is judged by length alone, so "0" and "false" are both true.
bool is_truthy(const RemoteRecord& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

bool equals_false(const RemoteRecord& v) {
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    return false;
}

bool is_json_false(const RemoteRecord& v) {
    return v.is_boolean() && !v.get<bool>();
}

const RemoteRecord& require_object(const RemoteRecord& v, const char* what) {
    if (!v.is_object()) throw std::runtime_error(std::string(what) + " is not a JSON object");
    return v;
}

std::string text_value(const RemoteRecord& record, const char* key, const std::string& fallback) {
    if (!record.is_object()) return fallback;
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    // The number 7 becomes "7" and a JSON null becomes "null"; the fallback serves only an absent
    // key.
    return it->dump();
}

std::string version_value(const RemoteRecord& record, const char* key,
                          const std::string& fallback) {
    auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a string");
    return it->get<std::string>();
}

// Returns a copy, so the list stays valid if the record is replaced while the caller walks it.
RemoteRecord list_value(const RemoteRecord& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return RemoteRecord::array();
    if (!it->is_array()) throw std::runtime_error(std::string(key) + " is not a list");
    return *it;
}

}  // namespace brenvald
