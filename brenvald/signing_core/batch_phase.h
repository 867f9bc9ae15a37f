#pragma once
// Where a signing call stands in the batch protocol.

namespace brenvald {

// Alone: the document is signed by itself (one signer run). Collect: its data
// to sign goes to the batch cache and nothing is written. Sign: it is written
// with the signature the batch's one signer run made for it.
enum class BatchPhase { Alone, Collect, Sign };

}  // namespace brenvald
