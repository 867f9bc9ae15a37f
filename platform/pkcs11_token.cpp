/*
 * Lists certificates found on PKCS#11 tokens and signs with the RSA keys that belong to them. Both
 * jobs go through Module, which owns the loaded library, and Session, which borrows a Module and
 * so has to be destroyed before it. Listing starts the module, copies out what it needs and stops
 * it again, so a certificate keeps only names: module path, token label, serial and CKA_ID.
 * TokenSigner later loads the module anew, finds the token by those names, logs in, looks up the
 * key and picks mechanisms, in that order. Cryptoki failures become TokenError through check(),
 * except where a slot, token or attribute is merely passed over.
 */
#include "platform/pkcs11_token.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "brenvald/common/openssl_ptr.h"

namespace brenvald {

namespace {

// Tried in this order by pkcs11_module_path(); the first path that exists wins.
const char* const kProxyModules[] = {
    "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so",
    "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
    "/usr/lib64/p11-kit-proxy.so",
    "/usr/lib/p11-kit-proxy.so",
};

// PKCS#11 pads labels and serials with blanks to a fixed width.
std::string padded(const unsigned char* p, std::size_t n) {
    // The fields carry no terminator, so the width must be passed in. A 32-octet label holding
    // "Card" and 28 blanks gives "Card"; an all-blank field gives an empty string. Listing and
    // TokenSigner both trim this way, which is what lets their labels and serials compare equal.
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Also called with codes no function returned: TokenSigner passes CKR_TOKEN_NOT_PRESENT,
// CKR_PIN_LOCKED and CKR_FUNCTION_CANCELED for conditions it finds itself, so that the user reads
// the same words either way.
std::string rv_message(CK_RV rv) {
    switch (rv) {
        case CKR_PIN_INCORRECT:
            return "The PIN of the smart card is incorrect.";
        case CKR_PIN_LOCKED:
            return "The PIN of the smart card is locked. Unblock it with the card's software.";
        case CKR_PIN_LEN_RANGE:
            return "The PIN has a length the smart card does not accept.";
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
            return "The smart card was removed.";
        case CKR_FUNCTION_CANCELED:
            return "The PIN entry was cancelled.";
        default: {
            char buf[64];
            // Code 5, for example, is shown as 0x00000005.
            std::snprintf(buf, sizeof buf, "The smart card reported error 0x%08lX.",
                          static_cast<unsigned long>(rv));
            return buf;
        }
    }
}

// Throws on anything but CKR_OK. Calls with another acceptable result, such as C_Initialize and
// C_Login, test the code themselves first.
void check(CK_RV rv) {
    if (rv != CKR_OK) throw TokenError(rv_message(rv));
}

// One loaded and initialised module.
class Module {
  public:
    explicit Module(const std::string& path) {
        // RTLD_NOW makes a module with unresolved symbols fail here rather than in a later call;
        // RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded afterwards.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw TokenError("Cannot load the PKCS#11 module " + path + ".");
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
        // A constructor that throws never gets its destructor run, so each failure from here on
        // has to close the library by hand.
        if (!get || get(&f_) != CKR_OK || !f_) {
            dlclose(handle_);
            throw TokenError(path + " is not a PKCS#11 module.");
        }
        CK_C_INITIALIZE_ARGS args{};
        // Lets the module use the system's own locks for threads; the mutex callbacks stay null.
        args.flags = CKF_OS_LOCKING_OK;
        CK_RV rv = f_->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            dlclose(handle_);
            throw TokenError("The PKCS#11 module " + path + " failed to start: " + rv_message(rv));
        }
        // A module someone else in the process started is theirs to stop.
        initialized_ = rv == CKR_OK;
    }
    ~Module() {
        // Finalising has to come before dlclose, which may unmap the code that f_ points to.
        if (initialized_) f_->C_Finalize(nullptr);
        dlclose(handle_);
    }
    // A copy would finalise and close the same library twice.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    CK_FUNCTION_LIST* operator->() const { return f_; }

    std::vector<CK_SLOT_ID> slots_with_tokens() const {
        CK_ULONG n = 0;
        // The usual two calls: a null buffer asks for the count, the second call fills the list.
        // CK_TRUE limits it to slots with a token present.
        check(f_->C_GetSlotList(CK_TRUE, nullptr, &n));
        std::vector<CK_SLOT_ID> slots(n);
        if (n) check(f_->C_GetSlotList(CK_TRUE, slots.data(), &n));
        // A token removed between the two calls leaves fewer slots than were counted, and the
        // surplus zero entries must not be taken for slot IDs.
        slots.resize(n);
        return slots;
    }

  private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* f_ = nullptr;
    bool initialized_ = false;
};

class Session {
  public:
    Session(const Module& m, CK_SLOT_ID slot) : m_(m) {
        // PKCS#11 requires CKF_SERIAL_SESSION. Without CKF_RW_SESSION the session is read-only,
        // which is enough to search, log in and sign. If opening fails the destructor does not
        // run, so no invalid handle is closed.
        check(m_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h_));
    }
    ~Session() { m_->C_CloseSession(h_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    CK_SESSION_HANDLE handle() const { return h_; }

    // Gathers the handles of all objects of class `cls`, narrowed to one CKA_ID when `id` is
    // given. The search is over before it returns, so a caller may start another on the same
    // session while walking the result, as load_token_certificates does through has_object.
    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS cls, const std::string* id = nullptr) const {
        // The template points at the parameter `cls` and at the caller's id without copying them;
        // both outlive C_FindObjectsInit, which only reads them.
        std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls}};
        if (id)
            t.push_back({CKA_ID, const_cast<char*>(id->data()), static_cast<CK_ULONG>(id->size())});
        check(m_->C_FindObjectsInit(h_, t.data(), static_cast<CK_ULONG>(t.size())));
        std::vector<CK_OBJECT_HANDLE> out;
        CK_OBJECT_HANDLE buf[32];
        CK_ULONG n = 0;
        CK_RV rv;
        // Handles come in batches until an empty one: 40 objects arrive as 32, then 8, then 0.
        while ((rv = m_->C_FindObjects(h_, buf, 32, &n)) == CKR_OK && n > 0)
            out.insert(out.end(), buf, buf + n);
        // Ended before the result is checked, because a session holds one search at a time and one
        // left open would make the next C_FindObjectsInit fail.
        m_->C_FindObjectsFinal(h_);
        check(rv);
        return out;
    }

    // One attribute's value; empty when the object has none.
    std::string attribute(CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) const {
        CK_ATTRIBUTE a = {type, nullptr, 0};
        // With a null buffer the call only reports the length. A refusal and an attribute the
        // token will not reveal both end as an empty string, not as an exception.
        if (m_->C_GetAttributeValue(h_, o, &a, 1) != CKR_OK ||
            a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return {};
        std::string v(a.ulValueLen, '\0');
        a.pValue = v.data();
        if (m_->C_GetAttributeValue(h_, o, &a, 1) != CKR_OK) return {};
        // The second call may report a shorter value than the first announced.
        v.resize(a.ulValueLen);
        return v;
    }

  private:
    const Module& m_;
    CK_SESSION_HANDLE h_ = 0;
};

bool has_object(const Session& s, CK_OBJECT_CLASS cls, const std::string& id) {
    return !s.find(cls, &id).empty();
}

}  // namespace

std::string pkcs11_module_path() {
    const char* set = std::getenv("BRENVALD_PKCS11_MODULE");
    // A value other than "none" is returned unchecked; a wrong path shows up when Module tries to
    // load it. An empty variable counts as unset.
    if (set && *set) return std::string(set) == "none" ? std::string() : std::string(set);
    std::error_code ec;
    // The error_code overload keeps an unreadable directory from throwing; such a path is passed
    // over.
    for (const char* p : kProxyModules)
        if (std::filesystem::exists(p, ec)) return p;
    return {};
}

// Two levels of failure: a TokenError inside a token's own block loses only the rest of that
// token, while one from loading the module or listing slots ends the search. Certificates already
// collected are returned in both cases.
std::vector<StoreCertificate> load_token_certificates(const std::string& module) {
    std::vector<StoreCertificate> out;
    if (module.empty()) return out;
    try {
        Module m(module);
        for (CK_SLOT_ID slot : m.slots_with_tokens()) {
            CK_TOKEN_INFO info{};
            if (m->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
            // An uninitialised token has neither a usable label nor objects to read.
            if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;
            std::string label = padded(info.label, sizeof info.label);
            std::string serial = padded(info.serialNumber, sizeof info.serialNumber);
            try {
                Session s(m, slot);
                for (CK_OBJECT_HANDLE o : s.find(CKO_CERTIFICATE)) {
                    std::string der = s.attribute(o, CKA_VALUE);
                    X509Ptr x = d2i<X509Ptr>(d2i_X509, der, TrailingOctets::Allowed);
                    // An object whose value is missing or does not parse as a certificate is
                    // skipped, and the token's others are still read.
                    if (!x) continue;
                    auto ref = std::make_shared<TokenKeyRef>();
                    ref->module = module;
                    ref->token_label = label;
                    ref->token_serial = serial;
                    // Without a CKA_ID there is nothing to pair a key by, so the certificate is
                    // still listed but key_present stays false.
                    ref->id = s.attribute(o, CKA_ID);
                    // Most cards keep private key objects private, hidden
                    // until the PIN is given, and many have no public key
                    // object either. A visible key with the certificate's
                    // CKA_ID shows the pair is there; a token that wants a
                    // login may hold it out of sight, and the signer's look
                    // after the login says plainly when it does not.
                    ref->key_present =
                        !ref->id.empty() && ((info.flags & CKF_LOGIN_REQUIRED) ||
                                             has_object(s, CKO_PRIVATE_KEY, ref->id) ||
                                             has_object(s, CKO_PUBLIC_KEY, ref->id));
                    // `key` and `file` stay empty: has_private_key() then rests on
                    // token->key_present alone.
                    StoreCertificate c;
                    c.cert = std::move(x);
                    c.token = std::move(ref);
                    out.push_back(std::move(c));
                }
            } catch (const TokenError&) {
                // A token that went away while it was read is not in the store.
            }
        }
    } catch (const TokenError& e) {
        // The store goes on without the tokens; the line says why they are missing.
        std::fprintf(stderr, "The PKCS#11 module %s cannot be used: %s\n", module.c_str(),
                     e.what());
    }
    return out;
}

std::vector<StoreCertificate> load_user_store() {
    std::vector<StoreProblem> problems;
    std::vector<StoreCertificate> store = load_store(cert_store_dir(), &problems);
    // Silence here would leave a user with a damaged file wondering why their
    // certificate is not offered.
    for (const StoreProblem& p : problems) std::fprintf(stderr, "%s\n", p.text().c_str());
    // Tokens come after files, and find_by_thumbprint takes the first match, so a certificate
    // present in both places is normally used from its file.
    for (StoreCertificate& c : load_token_certificates(pkcs11_module_path()))
        store.push_back(std::move(c));
    return store;
}

// Runs the program with its standard output on a pipe and waits for it to end. The caller has to
// wipe the returned PIN.
std::string run_askpass(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0) throw TokenError("Cannot run the PIN program.");
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw TokenError("Cannot run the PIN program.");
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. The parent sees the non-zero status and reports the
        // failure; _exit keeps the child from running the parent's exit handlers and flushing its
        // buffers.
        _exit(127);
    }
    // While the parent held the write end open, read() would never report end of file.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // OPENSSL_cleanse, since a plain memset of a buffer about to go out of use may be optimised
    // away.
    OPENSSL_cleanse(buf, sizeof buf);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // "1234\r\n" gives "1234". Output without a line end is taken whole, as substr accepts npos.
    std::size_t eol = out.find_first_of("\r\n");
    std::string pin = out.substr(0, eol);
    OPENSSL_cleanse(out.data(), out.size());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        OPENSSL_cleanse(pin.data(), pin.size());
        throw TokenError("The PIN program " + program + " failed; no PIN was given.");
    }
    // An empty line is no PIN: a card would count it as a wrong one.
    if (pin.empty())
        throw TokenError("The PIN program " + program + " printed an empty line; no PIN was given.");
    return pin;
}

// Member order matters: `session` is declared after `module`, so it is destroyed first and can
// still call C_CloseSession through it.
struct TokenSigner::Impl {
    Module module;
    std::unique_ptr<Session> session;
    CK_OBJECT_HANDLE key = 0;
    bool sha1_on_token = false;
    bool sha256_on_token = false;
    explicit Impl(const std::string& path) : module(path) {}
};

TokenSigner::TokenSigner(const TokenKeyRef& ref, const PinDialog& dialog, bool digest_here)
    : impl_(std::make_unique<Impl>(ref.module)) {
    Module& m = impl_->module;
    std::optional<CK_SLOT_ID> slot;
    CK_TOKEN_INFO info{};
    // Slot numbers may differ from one run to the next, so the token is found by label and serial
    // together. The loop stops at the match, leaving `info` describing that token for the flag
    // tests below.
    for (CK_SLOT_ID s : m.slots_with_tokens()) {
        if (m->C_GetTokenInfo(s, &info) != CKR_OK) continue;
        if (padded(info.label, sizeof info.label) == ref.token_label &&
            padded(info.serialNumber, sizeof info.serialNumber) == ref.token_serial) {
            slot = s;
            break;
        }
    }
    if (!slot) throw TokenError(rv_message(CKR_TOKEN_NOT_PRESENT));
    // Asking for a PIN the card would refuse anyway only costs the user.
    if (info.flags & CKF_USER_PIN_LOCKED) throw TokenError(rv_message(CKR_PIN_LOCKED));
    impl_->session = std::make_unique<Session>(m, *slot);
    CK_SESSION_HANDLE h = impl_->session->handle();

    CK_RV rv;
    const char* askpass = std::getenv("BRENVALD_PIN_ASKPASS");
    if (askpass && *askpass) {
        std::string pin = run_askpass(askpass);
        rv = m->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                        static_cast<CK_ULONG>(pin.size()));
        OPENSSL_cleanse(pin.data(), pin.size());
    } else if (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        rv = m->C_Login(h, CKU_USER, nullptr, 0);  // the reader's PIN pad asks
    } else {
        if (!dialog)
            throw TokenError(
                "The PIN of the smart card cannot be asked: there is no display. "
                "Set BRENVALD_PIN_ASKPASS to a program that prints it.");
        std::optional<std::string> pin = dialog(ref.token_label);
        // An empty answer is a cancel, never a try of the card's.
        if (!pin || pin->empty()) throw TokenError(rv_message(CKR_FUNCTION_CANCELED));
        rv = m->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin->data()),
                        static_cast<CK_ULONG>(pin->size()));
        OPENSSL_cleanse(pin->data(), pin->size());
    }
    // One attempt, whatever it returns: every wrong PIN costs the card a try,
    // so a refused one is reported and never tried again.
    if (rv == CKR_PIN_INCORRECT) {
        // The flags after the refusal tell whether the next try is the last.
        CK_TOKEN_INFO after{};
        std::optional<int> left;
        if (m->C_GetTokenInfo(*slot, &after) == CKR_OK && (after.flags & CKF_USER_PIN_FINAL_TRY))
            left = 1;
        throw TokenError(rv_message(rv), left);
    }
    // Login state belongs to the application and not to one session, so a token already logged in
    // can be used as it is.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) check(rv);

    // Searched only after the login, because private objects are invisible before it.
    std::vector<CK_OBJECT_HANDLE> keys = impl_->session->find(CKO_PRIVATE_KEY, &ref.id);
    // An empty id is refused even when the search found something, since it could match an
    // unrelated key that has no CKA_ID either. Throwing here skips ~TokenSigner, but impl_ is
    // still destroyed and closes the session.
    if (ref.id.empty() || keys.empty()) throw TokenError(kKeyNotOnTokenError);
    impl_->key = keys.front();

    CK_ULONG n = 0;
    check(m->C_GetMechanismList(*slot, nullptr, &n));
    std::vector<CK_MECHANISM_TYPE> mechs(n);
    if (n) check(m->C_GetMechanismList(*slot, mechs.data(), &n));
    mechs.resize(n);
    auto offers = [&](CK_MECHANISM_TYPE t) {
        return std::find(mechs.begin(), mechs.end(), t) != mechs.end();
    };
    // With digest_here both flags are false, which makes CKM_RSA_PKCS mandatory in the test below.
    impl_->sha1_on_token = !digest_here && offers(CKM_SHA1_RSA_PKCS);
    impl_->sha256_on_token = !digest_here && offers(CKM_SHA256_RSA_PKCS);
    if (!impl_->sha1_on_token && !offers(CKM_RSA_PKCS))
        throw TokenError("The smart card cannot make RSA PKCS#1 v1.5 signatures.");
}

TokenSigner::~TokenSigner() {
    // Runs before impl_ is destroyed, so session and module are still live. The result is ignored,
    // as a destructor must not throw.
    if (impl_ && impl_->session) impl_->module->C_Logout(impl_->session->handle());
}

// May be called repeatedly: each call starts its own signing operation on the session and login
// made by the constructor.
std::string TokenSigner::sign_pkcs1(const std::string& data, const EVP_MD* md) {
    Module& m = impl_->module;
    CK_SESSION_HANDLE h = impl_->session->handle();
    // The DigestInfo prefixes of PKCS #1 (RFC 8017, section 9.2, note 1).
    static const unsigned char kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                                    0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const unsigned char kSha256DigestInfo[] = {
        0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
        0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const bool sha256 = EVP_MD_get_type(md) == NID_sha256;
    if (!sha256 && EVP_MD_get_type(md) != NID_sha1)
        throw TokenError("The smart card signs with SHA-1 or SHA-256 only.");
    // A copy, because C_Sign takes a non-const pointer and the content may be replaced by a
    // DigestInfo.
    std::string input = data;
    CK_MECHANISM mech = {sha256 ? CKM_SHA256_RSA_PKCS : CKM_SHA1_RSA_PKCS, nullptr, 0};
    if (!(sha256 ? impl_->sha256_on_token : impl_->sha1_on_token)) {
        // The token pads only: it is given the DigestInfo of the hash.
        unsigned char hashed[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(data.data(), data.size(), hashed, &len, md, nullptr) != 1)
            throw TokenError("Cannot hash the data to sign.");
        if (sha256)
            input.assign(reinterpret_cast<const char*>(kSha256DigestInfo), sizeof kSha256DigestInfo);
        else
            input.assign(reinterpret_cast<const char*>(kSha1DigestInfo), sizeof kSha1DigestInfo);
        // The token then gets 19 + 32 = 51 octets for SHA-256, or 15 + 20 = 35 for SHA-1, whatever
        // the size of the data.
        input.append(reinterpret_cast<const char*>(hashed), len);
        mech.mechanism = CKM_RSA_PKCS;
    }
    check(m->C_SignInit(h, &mech, impl_->key));
    auto* in = reinterpret_cast<CK_BYTE*>(input.data());
    CK_ULONG len = 0;
    // Asking for the length with a null buffer leaves the operation active, so the second C_Sign
    // needs no new C_SignInit. A 2048-bit key gives 256 octets.
    check(m->C_Sign(h, in, static_cast<CK_ULONG>(input.size()), nullptr, &len));
    std::string sig(len, '\0');
    check(m->C_Sign(h, in, static_cast<CK_ULONG>(input.size()),
                    reinterpret_cast<CK_BYTE*>(sig.data()), &len));
    sig.resize(len);
    return sig;
}

}  // namespace brenvald
