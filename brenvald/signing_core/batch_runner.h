#pragma once
// Driving one group of documents of one kind through the batch phases: prepare,
// collect every document, one signer run, sign every document. The console
// command and the desktop worker both run their groups through this.

#include <functional>
#include <string>
#include <vector>

#include "signing_core/certificate_info.h"
#include "signing_core/signing_operations.h"

namespace brenvald {

struct GroupDocument {
    std::string id;
    std::string path;
    std::string output_path;
};

struct GroupHooks {
    std::function<bool()> stop_requested;                        // checked at every checkpoint
    std::function<void()> before_execute;                        // just before the signer run
    std::function<void()> after_execute;                         // just after it
    std::function<void(std::size_t index)> before_sign;          // before each sign call
    std::function<void(std::size_t index, bool ok)> signed_one;  // after each sign call
};

// A signature on top is made alone per document: its group collects nothing.
void sign_group(SignatureType type, const std::vector<GroupDocument>& documents,
                const CertificateInfo& cert_info, const GroupHooks& hooks = {});

}  // namespace brenvald
