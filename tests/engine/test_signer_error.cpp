// What a failed signer run's error block means: the code by the exception's
// HResult where the script wrote one, else by the first line's text; the
// marked lines never reach the message.

#include <gtest/gtest.h>

#include "brenvald/signing_core/signer_error.h"

using namespace brenvald;

TEST(SignerErrorBlock, CodeByHResultFirstThenByTheMessage) {
    struct Case {
        const char* block;
        ErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        // Windows, localised text: the number decides, the outer wrapper's
        // own HResult (COR_E_TARGETINVOCATION) says nothing.
        {"Exception calling \"SignData\": \"הכרטיס אינו נגיש\"\nat <ScriptBlock>, x.ps1: line 9\n"
         "#HRESULT# 0x80131604\n#HRESULT# 0x8010006B",
         ErrorCode::WrongPin,
         "Exception calling \"SignData\": \"הכרטיס אינו נגיש\"\nat <ScriptBlock>, x.ps1: line 9"},
        {"x\n#HRESULT# 0x8010006C", ErrorCode::PinLocked, "x"},
        {"x\n#HRESULT# 0x8010006E", ErrorCode::PinCancelled, "x"},
        {"x\n#HRESULT# 0x800704C7", ErrorCode::PinCancelled, "x"},
        {"x\n#HRESULT# 0x8010000C", ErrorCode::CardMissing, "x"},
        {"x\n#HRESULT# 0x80100069", ErrorCode::CardMissing, "x"},
        {"x\n#HRESULT# 0x80090016", ErrorCode::KeyUnavailable, "x"},
        // The number beats a text that would say otherwise.
        {"The PIN entry was cancelled.\n#HRESULT# 0x8010006B", ErrorCode::WrongPin,
         "The PIN entry was cancelled."},
        // Our scripts' and the stand-in's texts.
        {"Certificate not found", ErrorCode::CertificateNotFound, "Certificate not found"},
        // There, but not valid for signing here (its chain, its dates).
        {"Certificate not found\n#CERTIFICATE_IN_STORE#", ErrorCode::CertificateUntrusted,
         "Certificate not found"},
        {"Private key not available", ErrorCode::KeyUnavailable, "Private key not available"},
        {"The PIN of the smart card is incorrect.", ErrorCode::WrongPin, nullptr},
        {"The PIN of the smart card is locked. Unblock it with the card's software.",
         ErrorCode::PinLocked, nullptr},
        {"The PIN entry was cancelled.", ErrorCode::PinCancelled, nullptr},
        {"The PIN program /bin/false failed; no PIN was given.", ErrorCode::PinCancelled, nullptr},
        {"The smart card was removed.", ErrorCode::CardMissing, nullptr},
        {"The smart card reported error 0x00000030.", ErrorCode::KeyUnavailable, nullptr},
        // Unknown numbers and texts, and a telling text only in the stack
        // trace (a path can hold anything), are plain signer failures.
        {"Simulated error\n#HRESULT# 0x80004005", ErrorCode::SignerFailed, "Simulated error"},
        {"Something else\nat C:\\The PIN of the smart card is incorrect.\\x.ps1",
         ErrorCode::SignerFailed, nullptr},
        {"x\n#HRESULT# not-a-number", ErrorCode::SignerFailed, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        SignerErrorBlock b = parse_signer_error_block(c.block);
        EXPECT_EQ(classify_signer_error(b), c.code);
        EXPECT_EQ(b.message, c.message ? c.message : c.block);
        EXPECT_FALSE(b.pin_tries_left);
    }
}

TEST(SignerErrorBlock, TriesLeftWhenTheCardTold) {
    SignerErrorBlock b =
        parse_signer_error_block("The PIN of the smart card is incorrect.\n#PIN_TRIES_LEFT# 2");
    EXPECT_EQ(b.pin_tries_left, 2);
    EXPECT_EQ(b.message, "The PIN of the smart card is incorrect.");
    EXPECT_FALSE(parse_signer_error_block("x\n#PIN_TRIES_LEFT# -1").pin_tries_left);
}
