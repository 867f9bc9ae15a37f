// A PKCS#11 module for tests that passes every call on to a real module
// (FAULTY_PKCS11_TARGET) except the ones FAULTY_PKCS11_FAULT changes on
// purpose: "locked" makes the login fail with a locked PIN, "removed" makes
// signing fail as if the card had been pulled, "pinpad" plays a reader with a
// PIN pad (the PIN it "reads" is FAULTY_PKCS11_PINPAD_PIN),
// "no-login-required" plays a token that shows everything without a login,
// "three-tries" plays a card that locks its PIN after three wrong ones in a
// row (the tries left are kept in the file FAULTY_PKCS11_TRIES, since every
// signer run loads the module afresh). SoftHSM2 can do none of these.

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

CK_FUNCTION_LIST_PTR real = nullptr;
CK_FUNCTION_LIST shim;

bool fault_is(const char* name) {
    const char* f = std::getenv("FAULTY_PKCS11_FAULT");
    return f && std::strcmp(f, name) == 0;
}

constexpr int kTries = 3;

int tries_left() {
    const char* file = std::getenv("FAULTY_PKCS11_TRIES");
    FILE* f = file ? std::fopen(file, "r") : nullptr;
    int left = kTries;
    if (f) {
        if (std::fscanf(f, "%d", &left) != 1) left = kTries;
        std::fclose(f);
    }
    return left;
}

void set_tries_left(int left) {
    const char* file = std::getenv("FAULTY_PKCS11_TRIES");
    FILE* f = file ? std::fopen(file, "w") : nullptr;
    if (!f) return;
    std::fprintf(f, "%d\n", left);
    std::fclose(f);
}

CK_RV login_with_tries(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                       CK_ULONG length) {
    int left = tries_left();
    if (left <= 0) return CKR_PIN_LOCKED;
    CK_RV rv = real->C_Login(session, user, pin, length);
    if (rv == CKR_PIN_INCORRECT) {
        set_tries_left(left - 1);
        return left - 1 > 0 ? CKR_PIN_INCORRECT : CKR_PIN_LOCKED;
    }
    if (rv == CKR_OK) set_tries_left(kTries);
    return rv;
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    if (fault_is("locked")) return CKR_PIN_LOCKED;
    if (fault_is("three-tries")) return login_with_tries(session, user, pin, length);
    if (fault_is("pinpad")) {
        if (pin) return CKR_ARGUMENTS_BAD;  // a PIN pad takes no PIN from the program
        const char* typed = std::getenv("FAULTY_PKCS11_PINPAD_PIN");
        if (!typed) return CKR_FUNCTION_CANCELED;
        return real->C_Login(session, user,
                             reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(typed)),
                             static_cast<CK_ULONG>(std::strlen(typed)));
    }
    return real->C_Login(session, user, pin, length);
}

CK_RV token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    CK_RV rv = real->C_GetTokenInfo(slot, info);
    if (rv == CKR_OK && fault_is("pinpad")) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    if (rv == CKR_OK && fault_is("three-tries")) {
        int left = tries_left();
        if (left <= 0) info->flags |= CKF_USER_PIN_LOCKED;
        if (left == 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
        if (left > 0 && left < kTries) info->flags |= CKF_USER_PIN_COUNT_LOW;
    }
    if (rv == CKR_OK && fault_is("no-login-required")) info->flags &= ~CKF_LOGIN_REQUIRED;
    return rv;
}

CK_RV sign_init(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    if (fault_is("removed")) return CKR_DEVICE_REMOVED;
    return real->C_SignInit(session, mechanism, key);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    if (!real) {
        const char* target = std::getenv("FAULTY_PKCS11_TARGET");
        void* module = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : nullptr;
        auto get = module
                       ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))
                       : nullptr;
        if (!get || get(&real) != CKR_OK || !real) return CKR_GENERAL_ERROR;
        shim = *real;
        shim.C_Login = login;
        shim.C_SignInit = sign_init;
        shim.C_GetTokenInfo = token_info;
    }
    *list = &shim;
    return CKR_OK;
}
