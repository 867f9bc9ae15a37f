// libFuzzer entry: arbitrary octets as the configuration service's answer and
// as the cache file, through everything the client does with them before it
// processes a configuration: the bounded parse, the answer's verdict, the
// configuration's check and the cache's text, which must read back.

#include <cstddef>
#include <cstdint>
#include <string>

#include "brenvald/remote/remote_answer.h"
#include "brenvald/remote/remote_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brenvald::RemoteRecord;
    const std::string text(reinterpret_cast<const char*>(data), size);
    RemoteRecord answer;
    try {
        // The cache reader's parse is this one too.
        answer = brenvald::parse_remote_json(text);
    } catch (const brenvald::JsonTooDeep&) {
        return 0;
    } catch (const RemoteRecord::exception&) {  // not JSON
        return 0;
    }
    (void)answer.dump();  // the invalid-answer line
    const std::optional<RemoteRecord> config = brenvald::configuration_of_answer(answer);
    if (!config) return 0;
    try {
        brenvald::check_configuration(*config, "1.0.0");
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::string cached;
    try {
        cached = brenvald::cache_text(*config);
    } catch (const std::runtime_error&) {
        return 0;  // over the cap
    }
    // A cache the client writes is one it can read: this must not throw.
    (void)brenvald::parse_remote_json(cached);
    return 0;
}
