#pragma once
// The engine's one error type. Its message is the English text the engine
// logs; its code is what callers decide by (the window's and the console's
// reasons, whether a run may go on to the card). Never compare messages.

#include <memory>
#include <stdexcept>
#include <string>

namespace brenvald {

enum class ErrorCode {
    General,                   // anything without a code of its own
    WrongPin,                  // the card refused the PIN (a try was spent)
    PinLocked,                 // the card's PIN is blocked
    PinCancelled,              // the user dismissed the PIN prompt
    CardMissing,               // no card, or it was removed during the run
    KeyUnavailable,            // the certificate's private key cannot be used
    CertificateNotFound,       // no certificate of the store has that thumbprint
    CertificateUntrusted,      // it is in the store, but its chain reaches no trusted root
    CertificateOutOfDate,      // it is in the store, but expired or not yet valid
    CertificateRecordInvalid,  // the certificate record does not hold together
    CertificateLookupFailed,   // the store could not be searched for the certificate
    SignerFailed,              // the signing script failed for another reason
    PowerShellUnavailable,     // PowerShell cannot be found or started
    BatchFailed,               // this batch's one signer run failed earlier
    FileUnreadable,            // an input cannot be opened or read
    NotRegularFile,            // an input is a folder, a FIFO, a device
    FileEmpty,                 // an input has no octets
    NotSignedDocument,         // a further signature needs a signed document
    DocumentMalformed,         // a document cannot be parsed (XML, encoding, shape)
    DoctypeNotAllowed,         // a document carries a document type declaration
    FileNameControlCharacter,  // an input's name holds a control character
    FileNameNotUtf8,           // an input's name is not valid UTF-8
    SignedBySameCertificate,   // a parallel signature by a certificate that signed already
    DocumentChanged,           // the input changed between the batch's phases
    OutputExists,              // the output is there and may not be replaced
    OutputUnwritable,          // the output cannot be written or replaced
    OutputInUse,               // another program holds the output open, so it cannot be replaced
    DiskFull,                  // no space left for the output
    PrivateFolderFull,         // no space left in the private folder for the run's files
    PrivateFolderUnusable,     // no private folder for the run's files can be had
    Cancelled,                 // the run was stopped before this document
};

// A short stable name ("wrong_pin", ...), for JSON records and logs.
const char* error_code_name(ErrorCode code);

// True for failures of the PIN, the card or the key: once a signer call of a
// run ends with one of these, no further document of that run may reach the
// card, or a wrong PIN would cost one try per document.
bool is_card_failure(ErrorCode code);

// An error may keep the one it comes from (a document of a batch fails
// because the batch's one signer run failed): its cause says what happened.
class Error : public std::runtime_error {
  public:
    Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Error(ErrorCode code, const std::string& message, std::shared_ptr<const Error> cause)
        : std::runtime_error(message), code_(code), cause_(std::move(cause)) {}
    ErrorCode code() const noexcept { return code_; }
    // What this error comes from, if anything.
    const Error* cause() const noexcept { return cause_.get(); }
    // The innermost cause: this error when it has none.
    const Error& root_cause() const noexcept {
        const Error* e = this;
        while (e->cause()) e = e->cause();
        return *e;
    }

  private:
    ErrorCode code_;
    std::shared_ptr<const Error> cause_;
};

// The code of any exception: General for those that are not ours.
ErrorCode error_code_of(const std::exception& e);

}  // namespace brenvald
