/*
 * Signs octets with a private key from the current user's Windows certificate store by generating
 * a PowerShell script, running it and reading the signatures from its standard output. The public
 * functions differ only in how they hand over their items: they meet in one internal routine,
 * which checks the certificate record, takes a lock on the private temporary folder, writes one
 * data file per item, then builds and runs the script. Marker lines in the output separate errors,
 * certificate details and signatures, so the marker text in the script and in the reading code
 * must stay the same. Temporary files belong to objects whose destructors remove them, so returns
 * and exceptions clean up alike.
 */
#include "brenvald/signing_core/windows_crypto_signer.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "brenvald/common/file_output.h"
#include "brenvald/common/interrupt_cleanup.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/certificate_check.h"
#include "brenvald/signing_core/powershell_bridge.h"
#include "brenvald/signing_core/signer_error.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace {

// The first statement makes the script's output UTF-8 without a byte-order
// mark, whatever the console's code page.
const char* const kScriptTemplate =
    R"PS([Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
Add-Type -AssemblyName System.Security

$filePaths = @(@FILES@)
$thumbprint = @THUMBPRINT@
$signatures = New-Object System.Collections.Generic.List[string]
$store = $null

try {
    $store = New-Object System.Security.Cryptography.X509Certificates.X509Store("My", "CurrentUser")
    $store.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadOnly)

    $found = $store.Certificates.Find([System.Security.Cryptography.X509Certificates.X509FindType]::FindByThumbprint, $thumbprint, $true)
    if ($found.Count -eq 0) {
        Write-Host "#ERROR_START#"
        Write-Host "Certificate not found"
        # Whether it is there but not valid here (an untrusted chain, out of
        # its dates): a different fault from a certificate that is missing.
        if ($store.Certificates.Find([System.Security.Cryptography.X509Certificates.X509FindType]::FindByThumbprint, $thumbprint, $false).Count -gt 0) {
            Write-Host "@IN_STORE_MARK@"
        }
        Write-Host "#ERROR_END#"
        exit 1
    }
    $cert = $found[0]

    Write-Host "#CERT_INFO_START#"
    Write-Host ("Certificate Subject: " + $cert.Subject)
    Write-Host ("Certificate Issuer: " + $cert.Issuer)
    Write-Host ("Certificate Thumbprint: " + $cert.Thumbprint)
    Write-Host "#CERT_INFO_END#"

    # One key object for the whole run: the card asks for its PIN at most once.
    # GetRSAPrivateKey serves keys of CNG providers and of legacy CSPs; the
    # PrivateKey property is the older drivers' way and throws for CNG and
    # non-RSA keys. Why a way failed goes to standard error, for the log.
    $rsa = $null
    try {
        $rsa = [System.Security.Cryptography.X509Certificates.RSACertificateExtensions]::GetRSAPrivateKey($cert)
    }
    catch {
        [Console]::Error.WriteLine($_.Exception.Message)
    }
    if ($null -eq $rsa) {
        try {
            $rsa = $cert.PrivateKey -as [System.Security.Cryptography.RSACryptoServiceProvider]
        }
        catch {
            [Console]::Error.WriteLine($_.Exception.Message)
        }
    }
    if ($null -eq $rsa) {
        Write-Host "#ERROR_START#"
        Write-Host "Private key not available"
        Write-Host "#ERROR_END#"
        exit 1
    }

    foreach ($path in $filePaths) {
        $bytes = [System.IO.File]::ReadAllBytes($path)
        $signature = $rsa.SignData($bytes, [System.Security.Cryptography.HashAlgorithmName]::@HASH@, [System.Security.Cryptography.RSASignaturePadding]::Pkcs1)
        $signatures.Add([Convert]::ToBase64String($signature))
    }

    Write-Host "#SIGNATURES_START#"
    Write-Host ($signatures -join "|||")
    Write-Host "#SIGNATURES_END#"
}
catch {
    Write-Host "#ERROR_START#"
    Write-Host $_.Exception.Message
    Write-Host $_.ScriptStackTrace
    # The HResult of every exception of the chain: the engine tells a wrong
    # PIN from a removed card by number, the message being localised.
    $e = $_.Exception
    while ($null -ne $e) {
        Write-Host ("@HRESULT_MARK@ 0x{0:X8}" -f $e.HResult)
        $e = $e.InnerException
    }
    Write-Host "#ERROR_END#"
    exit 1
}
finally {
    if ($store -ne $null) {
        $store.Close()
    }
}
)PS";

// Replaces the first occurrence only, which is enough because each placeholder stands once in the
// template. If the placeholder is absent, find gives npos and std::string::replace throws
// std::out_of_range, so a placeholder renamed on one side only stops the run before any script is
// written.
void replace_once(std::string& text, const std::string& placeholder, const std::string& value) {
    std::size_t pos = text.find(placeholder);
    text.replace(pos, placeholder.size(), value);
}

// The signer's files, by the names they are made unique from: what a killed
// run left goes with the next run, which holds the lock.
bool signer_file(const std::string& name) {
    if (name == kDataSignerScript || name == "data_to_sign.bin") return true;
    // The prefix is 13 characters and ".bin" is 4, so a length over 17 demands at least one
    // character for the index, and the last test demands that it is all digits. For
    // "data_to_sign_12.bin" (19 characters) the first non-digit from position 13 is at 15, which
    // is 19 - 4; "data_to_sign_.bin" and "data_to_sign_1a.bin" are not matched.
    return name.rfind("data_to_sign_", 0) == 0 && name.size() > 17 &&
           name.compare(name.size() - 4, 4, ".bin") == 0 &&
           name.find_first_not_of("0123456789", 13) == name.size() - 4;
}

// A file of one signer run in the temporary folder, just made under a name of
// its own: removed when the object goes, whatever ends the run, and by the
// interrupt handler should the process be stopped first.
class TemporaryFile {
  public:
    // The second initialiser reads path_, not the moved-from parameter. That works because path_
    // is declared before on_interrupt_, and members are initialised in the order of declaration.
    explicit TemporaryFile(fs::path path) : path_(std::move(path)), on_interrupt_(path_) {}
    ~TemporaryFile() { remove(); }
    // Two copies would both remove the same file. With the destructor and the deleted copy there
    // is no move either, so a container of these must not relocate its elements.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    // True when the file is gone now (or was never made).
    bool remove() {
        if (removed_) return true;
        std::error_code ec;
        fs::remove(path_, ec);
        // A failed attempt leaves the flag false, so a later call or the destructor tries again. A
        // file that was already gone raises no error and counts as removed.
        removed_ = !ec && !fs::exists(path_, ec);
        return removed_;
    }

  private:
    fs::path path_;
    RemovedOnInterrupt on_interrupt_;
    bool removed_ = false;
};

// Single: one item, one signature, "data_to_sign.bin". Batch: a list of each.
enum class SignerMode { Single, Batch };

// Splits the block at "|||", which cannot occur inside Base64 text, and decodes each piece in the
// order the script wrote them: "QQ==|||Qg==" gives the octets "A" and "B". The loop body runs at
// least once, so the result is never an empty list: either there is a first signature or an Error
// is thrown.
std::vector<Bytes> decode_signatures(std::string_view sig_block, SignerMode mode) {
    std::vector<Bytes> signatures;
    std::string_view rest = sig_block;
    while (true) {
        std::size_t sep = rest.find("|||");
        try {
            // Without a further separator sep is npos, and substr(0, npos) takes all that remains.
            signatures.push_back(base64_decode(rest.substr(0, sep)));
        } catch (const std::exception& e) {
            throw Error(ErrorCode::SignerFailed, e.what());
        }
        // Nothing decodable is no signature, however the script ended.
        if (signatures.back().empty())
            throw Error(ErrorCode::SignerFailed, "PowerShell returned an empty signature");
        if (sep == std::string_view::npos || mode == SignerMode::Single) break;
        // Steps over the piece and its three separator characters. A separator at the very end
        // leaves an empty last piece, which the next pass refuses.
        rest.remove_prefix(sep + 3);
    }
    return signatures;
}

// The one path behind all the signing functions. The pointers in `items` must be non-null and stay
// valid until `items_written` has been called; after that only the files are read. Failures leave
// as exceptions with an error code, and the signatures follow the order of `items`, since the
// script works through the paths in that order.
std::vector<Bytes> run_signer(const std::vector<const Bytes*>& items,
                              const CertificateInfo& cert_info, SignerMode mode,
                              HashAlgorithm hash,
                              const std::function<void()>& items_written = {}) {
    Logger& log = engine_logger();
    const bool batch_mode = mode == SignerMode::Batch;
    log.debug(std::string("Signing data with Windows Crypto API") +
              (batch_mode ? " in batch mode" : ""));

    std::string thumbprint = cert_text(cert_info, "thumbprint");
    try {
        check_thumbprint(thumbprint);
        // A record that cannot give a verifiable signature never reaches the key.
        check_certificate_record(cert_info);
    } catch (const Error&) {
        // This handler stands first so that an Error keeps its own code; other exceptions get the
        // general code for a bad certificate record below.
        throw;
    } catch (const std::exception& e) {
        throw Error(ErrorCode::CertificateRecordInvalid, e.what());
    }

    fs::path temp;
    try {
        temp = per_user_temp_dir();
    } catch (const std::exception& e) {
        throw Error(ErrorCode::PrivateFolderUnusable, e.what());
    }
    // The lock comes before the clearing of leftovers, which would otherwise delete the files of a
    // run still in progress. It is declared before the data files and the script, so it is
    // destroyed after them and their removal still happens under the lock.
    ScriptRunLock lock(temp, kDataSignerScript, kWaitingForSigning);
    remove_leftovers(temp, signer_file);
    // A deque constructs new elements at its end without moving the old ones, as these objects
    // need; a vector would have to relocate them when it grows.
    std::deque<TemporaryFile> data_files;
    std::vector<std::string> paths;
    // A full private folder is not a full output folder: the user frees room
    // elsewhere.
    auto in_private_folder = [&temp](auto&& write) {
        try {
            return write();
        } catch (const Error& e) {
            if (e.code() != ErrorCode::DiskFull) throw;
            throw Error(ErrorCode::PrivateFolderFull,
                        "no room in " + temp.u8string() + " (" + e.what() + ")");
        }
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The object is made only once the write has succeeded. If a later item fails, the
        // exception destroys the deque and with it the files already written.
        data_files.emplace_back(in_private_folder([&] {
            return write_new_private_file(
                temp,
                batch_mode ? "data_to_sign_" + std::to_string(i) + ".bin" : "data_to_sign.bin",
                as_text(*items[i]));
        }));
        // The path is taken from the file as made, not from the name asked for, because the file
        // gets a unique form of that name.
        paths.push_back(data_files.back().path().u8string());
    }

    // The caller may release its data here, before the script starts. An empty std::function tests
    // false and is skipped; calling it would throw.
    if (items_written) items_written();

    // Written after the data files because its text contains their final paths.
    TemporaryFile script(in_private_folder([&] {
        return write_new_powershell_script(temp, kDataSignerScript,
                                           build_data_signer_script(paths, thumbprint, hash));
    }));
    log.debug("PowerShell signing script created at: " + script.path().u8string());

    log.debug("Running PowerShell data signing command");
    ProcessResult result = run_powershell_script(script.path());

    for (auto& f : data_files) f.remove();  // a file that cannot go is passed over
    // Destroying the objects gives a file that could not be removed a second try.
    data_files.clear();
    paths.clear();
    paths.shrink_to_fit();

    if (DEBUG_MODE.load()) {
        std::string text = result.stdout_text + "\n\n--- STDERR ---\n\n" + result.stderr_text;
        write_file_atomically("powershell_output.log", text);
    }

    if (!script.remove()) log.debug("Could not remove temporary PowerShell script file");

    std::string error_text;
    bool has_error = extract_block(result.stdout_text, "#ERROR_START#", "#ERROR_END#", error_text);
    // Either sign is enough to fail the run. An exit status other than 0 without an error block
    // has nothing to classify, so it is reported as "Unknown error" with the general signer code.
    if (has_error || result.exit_status != 0) {
        SignerErrorBlock block = parse_signer_error_block(has_error ? error_text : "Unknown error");
        ErrorCode code = has_error ? classify_signer_error(block) : ErrorCode::SignerFailed;
        log.error("Error signing data: " + block.message);
        if (!result.stderr_text.empty()) log.error("PowerShell error: " + result.stderr_text);
        std::string message = "Failed to sign data: " + block.message;
        if (code == ErrorCode::CertificateUntrusted) {
            // The valid-only search refuses a certificate out of its dates
            // too: that, and not its chain, is then what to mend.
            X509Ptr cert = decode_certificate(cert_text(cert_info, "certificate"));
            // X509_cmp_current_time gives a negative number for a time that has passed, a positive
            // one for a time still to come and 0 on error. An end date of yesterday therefore
            // means expired, and a start date of tomorrow not yet valid. A certificate that cannot
            // be decoded, or a date that cannot be read, keeps the untrusted code.
            if (cert && (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0 ||
                         X509_cmp_current_time(X509_get0_notBefore(cert.get())) > 0)) {
                code = ErrorCode::CertificateOutOfDate;
                message += ": the store holds it, but it is outside its validity period";
            } else {
                message += ": the store holds it, but its chain does not reach a trusted root";
            }
        }
        throw SignerError(code, message, block.pin_tries_left);
    }
    // A successful run can have text here too: the script writes to standard error why its first
    // way of getting the key failed, then tries the second.
    report_script_notices(result.stderr_text);

    std::string cert_block;
    if (extract_block(result.stdout_text, "#CERT_INFO_START#", "#CERT_INFO_END#", cert_block))
        log.info(cert_block);

    // Read where it stands: a large batch's block is most of the output.
    const std::string_view out = result.stdout_text;
    const std::string_view start = "#SIGNATURES_START#", end = "#SIGNATURES_END#";
    const std::size_t from = out.find(start);
    // The end marker is sought only behind the start marker. A missing start marker makes `to`
    // npos as well, so one test covers both cases.
    const std::size_t to = from == std::string_view::npos ? from : out.find(end, from + start.size());
    if (to == std::string_view::npos) {
        log.error("Could not find signatures in PowerShell output");
        log.debug("Output: " + result.stdout_text);
        throw Error(ErrorCode::SignerFailed, "Failed to extract signatures from PowerShell output");
    }
    // With the start marker, 18 characters long, at 100 and the end marker at 500, the block is
    // the 382 characters from 118. It is a view into result.stdout_text, which outlives the
    // decoding.
    std::string_view block = out.substr(from + start.size(), to - from - start.size());
    const char* ws = " \t\r\n\f\v";  // as trim() takes it off
    // Write-Host puts line ends around the signatures. A block of nothing but white space becomes
    // an empty view, which decode_signatures refuses; without the test, substr(npos) would throw
    // std::out_of_range.
    const std::size_t first = block.find_first_not_of(ws);
    block = first == std::string_view::npos
                ? std::string_view()
                : block.substr(first, block.find_last_not_of(ws) - first + 1);
    return decode_signatures(block, mode);
}

}  // namespace

std::string build_data_signer_script(const std::vector<std::string>& file_paths,
                                     const std::string& thumbprint, HashAlgorithm hash) {
    std::string files;
    for (std::size_t i = 0; i < file_paths.size(); ++i) {
        if (i) files += ",";
        // The literals land inside the script's @( ), so two paths become a two-element array and
        // none an empty one.
        files += powershell_single_quoted(file_paths[i]);
    }
    std::string script = kScriptTemplate;
    replace_once(script, "@FILES@", files);
    replace_once(script, "@THUMBPRINT@", powershell_single_quoted(thumbprint));
    // Inserted without quotes, as the name of a static property of HashAlgorithmName, so it has to
    // be spelled as .NET spells that property.
    replace_once(script, "@HASH@", dotnet_hash_name(hash));
    replace_once(script, "@HRESULT_MARK@", kHResultMark);
    replace_once(script, "@IN_STORE_MARK@", kCertificateInStoreMark);
    return script;
}

Bytes sign_data_with_windows_crypto(const Bytes& data, const CertificateInfo& cert_info,
                                    HashAlgorithm hash) {
    std::vector<Bytes> sigs = run_signer({&data}, cert_info, SignerMode::Single, hash);
    // front() is valid because run_signer either returns at least one signature or throws.
    Bytes& signature = sigs.front();
    if (DEBUG_MODE.load()) {
        write_file_atomically("signature_from_ps.bin", as_text(signature));
        engine_logger().debug("Signature saved to signature_from_ps.bin");
    }
    // `signature` is a reference into the vector, so without std::move the return would copy the
    // octets.
    return std::move(signature);
}

std::vector<Bytes> sign_data_with_windows_crypto(const CertificateInfo& cert_info,
                                                 const std::vector<Bytes>& batch_data,
                                                 HashAlgorithm hash) {
    std::vector<const Bytes*> items;
    // Only addresses are collected; the items stay in the caller's vector, which must not change
    // during the run.
    for (const Bytes& b : batch_data) items.push_back(&b);
    return run_signer(items, cert_info, SignerMode::Batch, hash);
}

std::vector<Bytes> sign_data_with_windows_crypto(const CertificateInfo& cert_info,
                                                 const std::vector<const Bytes*>& batch_data,
                                                 HashAlgorithm hash,
                                                 const std::function<void()>& items_written) {
    return run_signer(batch_data, cert_info, SignerMode::Batch, hash, items_written);
}

}  // namespace brenvald
