// libFuzzer entry: arbitrary octets through recognition, loading and
// verification, which must return a verdict for every input.

#include <cstddef>
#include <cstdint>

#include "brenvald/signing_core/encoding.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/verification.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // Above every level the engine logs at: millions of rejected inputs would
    // otherwise each write lines to standard error, which libFuzzer and the
    // sanitizers need for their own reports.
    const auto silent =
        static_cast<brenvald::LogLevel>(static_cast<int>(brenvald::LogLevel::Error) + 10);
    brenvald::root_logger().set_level(silent);
    brenvald::engine_logger().set_level(silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brenvald::Bytes octets(data, data + size);
    brenvald::VerificationResult result = brenvald::verify_signed_octets(octets, "fuzz");
    // The record must also serialise as the console writes it: its texts come
    // from the input, so invalid UTF-8 is replaced rather than refused.
    (void)brenvald::to_json(result).dump(-1, ' ', false,
                                         nlohmann::ordered_json::error_handler_t::replace);
    return 0;
}
