/*
 * Turns error codes into stable names, sorts out those that concern the card, and gets a code back
 * from a caught exception. The three functions keep no state and look at one code at a time, so
 * none of them follows an error's chain of causes. A caller that wants the reason beneath a
 * BatchFailed has to take root_cause() first.
 */
#include "brenvald/common/error.h"

namespace brenvald {

const char* error_code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::General:
            return "general";
        case ErrorCode::WrongPin:
            return "wrong_pin";
        case ErrorCode::PinLocked:
            return "pin_locked";
        case ErrorCode::PinCancelled:
            return "pin_cancelled";
        case ErrorCode::CardMissing:
            return "card_missing";
        case ErrorCode::KeyUnavailable:
            return "key_unavailable";
        case ErrorCode::CertificateNotFound:
            return "certificate_not_found";
        case ErrorCode::CertificateUntrusted:
            return "certificate_untrusted";
        case ErrorCode::CertificateOutOfDate:
            return "certificate_out_of_date";
        case ErrorCode::CertificateRecordInvalid:
            return "certificate_record_invalid";
        case ErrorCode::CertificateLookupFailed:
            return "certificate_lookup_failed";
        case ErrorCode::SignerFailed:
            return "signer_failed";
        case ErrorCode::PowerShellUnavailable:
            return "powershell_unavailable";
        case ErrorCode::BatchFailed:
            return "batch_failed";
        case ErrorCode::FileUnreadable:
            return "file_unreadable";
        case ErrorCode::NotRegularFile:
            return "not_regular_file";
        case ErrorCode::FileEmpty:
            return "file_empty";
        case ErrorCode::NotSignedDocument:
            return "not_signed_document";
        case ErrorCode::DocumentMalformed:
            return "document_malformed";
        case ErrorCode::DoctypeNotAllowed:
            return "doctype_not_allowed";
        case ErrorCode::FileNameControlCharacter:
            return "file_name_control_character";
        case ErrorCode::FileNameNotUtf8:
            return "file_name_not_utf8";
        case ErrorCode::SignedBySameCertificate:
            return "signed_by_same_certificate";
        case ErrorCode::DocumentChanged:
            return "document_changed";
        case ErrorCode::OutputExists:
            return "output_exists";
        case ErrorCode::OutputUnwritable:
            return "output_unwritable";
        case ErrorCode::OutputInUse:
            return "output_in_use";
        case ErrorCode::DiskFull:
            return "disk_full";
        case ErrorCode::PrivateFolderFull:
            return "private_folder_full";
        case ErrorCode::PrivateFolderUnusable:
            return "private_folder_unusable";
        case ErrorCode::Cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler warning about unhandled enumerators can point out a new code without a name.
    return "general";
}

bool is_card_failure(ErrorCode code) {
    switch (code) {
        case ErrorCode::WrongPin:
        case ErrorCode::PinLocked:
        case ErrorCode::PinCancelled:
        case ErrorCode::CardMissing:
        case ErrorCode::KeyUnavailable:
            return true;
        // A new code lands here and counts as no card failure; one that concerns the PIN, the card
        // or the key must be added above. BatchFailed gives false even when its cause is WrongPin.
        default:
            return false;
    }
}

// The cast goes by the object's real type, so an Error caught as std::exception keeps its code,
// while a plain std::runtime_error gives General. The code is the outermost one.
ErrorCode error_code_of(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Error*>(&e)) return ours->code();
    return ErrorCode::General;
}

}  // namespace brenvald
