#pragma once
// Where a signing call stands in the batch protocol.

#include <optional>
#include <string>

namespace brenvald {

// Alone: the document is signed by itself (one signer run). Collect: its data
// to sign goes to the batch cache and nothing is written. Sign: it is written
// with the signature the batch's one signer run made for it.
enum class BatchPhase { Alone, Collect, Sign };

// A document's batch index as the log lines and debug file names show it;
// "None" for a call without one.
inline std::string batch_index_text(std::optional<int> batch_index) {
    return batch_index ? std::to_string(*batch_index) : std::string("None");
}

}  // namespace brenvald
