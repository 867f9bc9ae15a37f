#pragma once
// Driving one group of documents of one kind through the batch phases: prepare,
// collect every document, one signer run, sign every document. The console
// command and the desktop worker both run their groups through this; what
// they add (progress, statuses, stopping) comes in through the hooks.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brenvald/common/certificate_info.h"
#include "brenvald/common/error.h"
#include "brenvald/signing_core/signing_operations.h"

namespace brenvald {

struct GroupDocument {
    std::string id;
    std::string path;
    std::string output_path;
    // What is found at output_path when the output is put in place: replaced
    // only when chosen (--force, the window's "replace"), else kept and the
    // document fails, so that a file that appeared during the run stays.
    bool replace_existing = false;
};

// The points at which a group run asks whether to stop.
enum class GroupStep { Collect, Execute, Sign };

struct GroupHooks {
    // Asked just before each collect call and each sign call, with the
    // document's position in the group, and before the signer run, with 0.
    // True ends the group there; nothing after it is done.
    std::function<bool(GroupStep step, std::size_t index)> stop_requested;
    std::function<void()> before_execute;                        // just before the signer run
    std::function<void()> after_execute;                         // just after it
    std::function<void(std::size_t index)> before_sign;          // before each sign call
    std::function<void(std::size_t index, bool ok)> signed_one;  // after each sign call
    // An error raised while one document is signed (its checkpoint and the
    // hooks around its sign call included): that document has failed and the
    // group goes on. Without this hook the error ends the group and reaches
    // the caller, as every error of the other steps does.
    std::function<void(std::size_t index, const std::exception& error)> sign_failed;
    // After each document, just after signed_one: what it ended with, the
    // failure's code and English message included.
    std::function<void(std::size_t index, const SignResult& result)> finished_one;
};

// What the groups of one run share. Once a signer call of the run has failed
// for the PIN, the card or the key, no further document of the run reaches
// the card: each fails with that failure's code (the failure itself is
// logged once, where it happened).
struct SigningRun {
    SignatureAlgorithm algorithm = kRsaSha1;  // every signature of the run
    std::optional<Error> card_failure;
    std::optional<int> pin_tries_left;  // what the card said with it, if anything
};

// A group run on its own is a run of its own. Documents whose collect call
// failed end with that failure in the sign step, without a second read.
void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks = {});
// One group of a run of several: `run` carries a card failure from one group
// to the next.
void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks, SigningRun& run);

// Groups of different kinds signed as one batch: every group's documents are
// collected (group by group, in the order given), the card is reached once
// for all of them (one PIN prompt), then every group's documents are signed
// and written. Each group's hooks serve its own documents (Collect and Sign
// steps, the per-document hooks); the signer run's step is the run's.
struct RunGroup {
    SignatureType type = SignatureType::Regular;
    std::vector<GroupDocument> documents;
    GroupHooks hooks;  // its before_execute, after_execute and Execute step are not used
};
struct RunHooks {
    // Before each group's collect step, with its position in `groups`.
    // True ends the run there.
    std::function<bool(std::size_t group)> stop_before_group;
    // Before the signer run; true ends the run there.
    std::function<bool()> stop_before_execute;
    std::function<void()> before_execute;  // just before the signer run
    std::function<void()> after_execute;   // just after it
};
void sign_groups(const std::vector<RunGroup>& groups, const CertificateInfo& cert_info,
                 const RunHooks& hooks, SigningRun& run);

}  // namespace brenvald
