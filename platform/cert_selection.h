#pragma once
// What the certificate-selection and lookup scripts do with the store, as
// Windows PowerShell and .NET would do it: the smart-card filter with the
// friendly names Windows gives OIDs, the answer to the chooser that a test or
// an automated run can set beforehand, and the records in ConvertTo-Json's
// layout.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cert_store.h"

namespace brenvald {

inline constexpr const char* kNoSmartCardLine =
    "No smart card certificates found specifically. Showing all certificates with private keys.";
inline constexpr const char* kNoCertificatesError = "No certificates with private keys found";
inline constexpr const char* kNothingSelectedError = "No certificate was selected";
inline constexpr const char* kChooserTitle = "Select Certificate";
inline constexpr const char* kChooserMessage = "Please select a certificate for digital signing";

// The friendly name of an OID (dotted form) as Windows gives it; empty for
// one Windows has no name for.
std::string oid_friendly_name(std::string_view oid);

// PowerShell's `text -like "*part*"` for a part without wildcards.
bool like_contains(std::string_view text, std::string_view part);

// True when the first of the smart-card tests holds: an extension whose OID's
// friendly name contains "Smart Card"; "Smart Card" or "PersonalID" in the
// subject or issuer; "Smart Card Logon" among the enhanced key usages. An
// Enhanced Key Usage extension that does not decode lists no usage, as the
// script's `$eku.EnhancedKeyUsages` gives $null when its getter throws.
bool is_smart_card_certificate(const StoreCertificate& cert);

struct SelectionCandidates {
    std::vector<const StoreCertificate*> certificates;  // in store order
    bool fallback = false;  // no smart-card certificate: every one with a key
};

// The certificates the chooser offers: those with a private key that are on a
// token or pass the smart-card test, else every one with a private key.
SelectionCandidates selection_candidates(const std::vector<StoreCertificate>& store);

// The answer set beforehand for the chooser: "first", "cancel", or a
// thumbprint (any case) of one of the candidates. The index chosen; nothing
// for a cancel or a thumbprint that is not among the candidates.
std::optional<std::size_t> preset_choice(std::string_view setting,
                                         const std::vector<const StoreCertificate*>& candidates);

// The record the selection script writes when its own tests refuse: the
// twelve keys at their defaults, with `error`.
CertificateInfo refusal_record(const std::string& error);

// The record a script writes when an exception stops it: `success` and `error`.
CertificateInfo exception_record(const std::string& message);

// ConvertTo-Json's text of a value, as Windows PowerShell lays it out.
std::string convert_to_json(const nlohmann::ordered_json& value);

}  // namespace brenvald
