#pragma once
// What a poll takes from the service's answer before anything is cached, and
// the cache's text. Free of Qt, so the fuzzer and the tests reach them
// without a network.

#include <cstddef>
#include <optional>
#include <string>

#include "brenvald/remote/remote_record.h"

namespace brenvald {

// The largest cache file written or read. A configuration is a few kilobytes;
// indenting by level can make a small answer's cache many times its size.
inline constexpr std::size_t kMaxCacheBytes = 8 * 1024 * 1024;

// The configuration that `answer` carries: its `config`, when the answer is
// an object whose `success` is true and which has a `config`. Nothing
// otherwise (the invalid-answer case). `success` is true when it is JSON true
// or a number other than zero; a text ("yes", but also "no" or "false") does
// not count.
std::optional<RemoteRecord> configuration_of_answer(const RemoteRecord& answer);

// Raises std::runtime_error naming the first fault of `config` that would stop
// its processing for the running version `app_version`: not an object, a
// version that is not a string of dotted whole numbers, `updates` or
// `messages` that is not a list, an entry of them that is not an object. Dates
// and grace periods are not looked at: each update record's own fault is
// reported when it is processed, and the others go on.
void check_configuration(const RemoteRecord& config, const std::string& app_version);

// The cache file's text: indented by 2, every character outside ASCII
// escaped. Raises std::runtime_error, without building the rest, when it would
// be longer than kMaxCacheBytes.
std::string cache_text(const RemoteRecord& config);

}  // namespace brenvald
