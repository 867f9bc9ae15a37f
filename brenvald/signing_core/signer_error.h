#pragma once
// What the signing script's error block means: the code of the failure, by
// the platform exception's HResult where the script wrote one (the text is
// localised on Windows), else by the texts our scripts and the stand-in's
// card layer write.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvald/common/error.h"

namespace brenvald {

// A line of the error block that starts so carries, in hexadecimal, the
// HResult of one exception of the chain (outermost first).
inline constexpr const char* kHResultMark = "#HRESULT#";
// A line that starts so carries how many PIN tries the card has left, when
// the card told.
inline constexpr const char* kPinTriesLeftMark = "#PIN_TRIES_LEFT#";
// A line that reads so follows "Certificate not found" when the store holds
// the certificate after all, only not as valid (its chain reaches no trusted
// root, or it is outside its validity period).
inline constexpr const char* kCertificateInStoreMark = "#CERTIFICATE_IN_STORE#";

// The error block taken apart: the message without the marked lines (the
// text callers and the log see), and what the marked lines said.
struct SignerErrorBlock {
    std::string message;
    std::vector<std::uint32_t> hresults;
    std::optional<int> pin_tries_left;
    bool certificate_in_store = false;
};
SignerErrorBlock parse_signer_error_block(std::string_view block);

// The code of one HResult, or nothing for one that says nothing about the
// PIN, the card, the key or the certificate.
std::optional<ErrorCode> error_code_of_hresult(std::uint32_t hresult);

// The code of a failed signer run: the first HResult that has one, else the
// message's first line, else SignerFailed.
ErrorCode classify_signer_error(const SignerErrorBlock& block);

// A failure of the signer, with the tries the card has left when it said.
class SignerError : public Error {
  public:
    SignerError(ErrorCode code, const std::string& message,
                std::optional<int> pin_tries_left = std::nullopt,
                std::shared_ptr<const Error> cause = nullptr)
        : Error(code, message, std::move(cause)), pin_tries_left_(pin_tries_left) {}
    std::optional<int> pin_tries_left() const noexcept { return pin_tries_left_; }

  private:
    std::optional<int> pin_tries_left_;
};

// The tries left that an exception carries, if it is a SignerError that has them.
std::optional<int> pin_tries_left_of(const std::exception& e);

}  // namespace brenvald
