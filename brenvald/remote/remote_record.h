#pragma once
// The service's JSON records and how their fields are read. Every key is
// optional; the readers say what an absent key or one of the wrong kind means.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace brenvald {

// Keeps the keys in the order received, so the cache holds them as sent.
using RemoteRecord = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that is read. The service's
// records are four levels deep; the library's writer and copies recurse once
// per level, so a deeper text would spend the stack on what it sends.
inline constexpr int kMaxJsonDepth = 64;

// Parses `text` as JSON, refusing it as soon as it nests deeper than
// kMaxJsonDepth (JsonTooDeep) or is not JSON (a RemoteRecord::exception: a
// parse_error, or out_of_range for a number too large, such as 1e400). The
// parser itself does not recurse.
RemoteRecord parse_remote_json(const std::string& text);

struct JsonTooDeep : std::runtime_error {
    JsonTooDeep();
};

// As the service's scripts mean it: false, null, zero and empty text or
// containers are false.
bool is_truthy(const RemoteRecord& value);
// "Equals false": the JSON false or the number zero.
bool equals_false(const RemoteRecord& value);
// Only the JSON value false.
bool is_json_false(const RemoteRecord& value);

// The record itself; raises "{what} is not a JSON object" otherwise.
const RemoteRecord& require_object(const RemoteRecord& value, const char* what);
// A text for a notice; a value of another kind is shown as its JSON. A record
// that is not an object has no keys.
std::string text_value(const RemoteRecord& record, const char* key, const std::string& fallback);
// A version must be a string; anything else is a record of the wrong shape
// and raises.
std::string version_value(const RemoteRecord& record, const char* key, const std::string& fallback);
// A list, empty when absent; raises for a value of another kind.
RemoteRecord list_value(const RemoteRecord& record, const char* key);

}  // namespace brenvald
