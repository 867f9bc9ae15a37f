#include "signing_core/windows_crypto_signer.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "signing_core/certificate_check.h"
#include "common/file_output.h"
#include "common/interrupt_cleanup.h"
#include "common/logging.h"
#include "signing_core/powershell_bridge.h"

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
        $signature = $rsa.SignData($bytes, [System.Security.Cryptography.HashAlgorithmName]::SHA1, [System.Security.Cryptography.RSASignaturePadding]::Pkcs1)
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
    Write-Host "#ERROR_END#"
    exit 1
}
finally {
    if ($store -ne $null) {
        $store.Close()
    }
}
)PS";

void replace_once(std::string& text, const std::string& placeholder, const std::string& value) {
    std::size_t pos = text.find(placeholder);
    text.replace(pos, placeholder.size(), value);
}

// What a run that was killed left behind: no live run can own it while the
// lock is held.
void remove_leftovers(const fs::path& temp) {
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        bool data_file = name == "data_to_sign.bin";
        if (name.rfind("data_to_sign_", 0) == 0 && name.size() > 17 &&
            name.compare(name.size() - 4, 4, ".bin") == 0) {
            data_file = name.find_first_not_of("0123456789", 13) == name.size() - 4;
        }
        if (data_file || name == kDataSignerScript) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::vector<Bytes> run_signer(const std::vector<const Bytes*>& items,
                              const CertificateInfo& cert_info, bool batch_mode) {
    Logger& log = engine_logger();
    log.debug(std::string("Signing data with Windows Crypto API") +
              (batch_mode ? " in batch mode" : ""));

    std::string thumbprint = cert_text(cert_info, "thumbprint");
    check_thumbprint(thumbprint);
    // A record that cannot give a verifiable signature never reaches the key.
    check_certificate_record(cert_info);

    fs::path temp = per_user_temp_dir();
    ScriptRunLock lock(temp, kDataSignerScript, kWaitingForSigning);
    remove_leftovers(temp);
    std::vector<fs::path> data_files;
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<RemovedOnInterrupt>> removed_on_interrupt;
    for (std::size_t i = 0; i < items.size(); ++i) {
        fs::path p = temp / (batch_mode ? "data_to_sign_" + std::to_string(i) + ".bin"
                                        : std::string("data_to_sign.bin"));
        removed_on_interrupt.push_back(std::make_unique<RemovedOnInterrupt>(p));
        try {
            write_private_file(p, as_text(*items[i]));
        } catch (...) {
            // The folder is full: what was written goes at once.
            std::error_code ec;
            for (auto& f : data_files) fs::remove(f, ec);
            throw;
        }
        data_files.push_back(p);
        paths.push_back(p.u8string());
    }

    fs::path script_path = temp / kDataSignerScript;
    removed_on_interrupt.push_back(std::make_unique<RemovedOnInterrupt>(script_path));
    try {
        write_powershell_script(script_path, build_data_signer_script(paths, thumbprint));
    } catch (...) {
        std::error_code ec;
        for (auto& f : data_files) fs::remove(f, ec);
        throw;
    }
    log.debug("PowerShell signing script created at: " + script_path.u8string());

    log.debug("Running PowerShell data signing command");
    ProcessResult result;
    try {
        result = run_powershell_script(script_path);
    } catch (...) {
        std::error_code ec;
        for (auto& f : data_files) fs::remove(f, ec);
        fs::remove(script_path, ec);
        throw;
    }

    for (auto& f : data_files) {
        std::error_code ec;
        fs::remove(f, ec);  // a file that cannot go is passed over
    }

    if (DEBUG_MODE.load()) {
        std::string text = result.stdout_text + "\n\n--- STDERR ---\n\n" + result.stderr_text;
        try {
            write_file_atomically("powershell_output.log", text);
        } catch (...) {
            std::error_code ec;
            fs::remove(script_path, ec);
            throw;
        }
    }

    {
        std::error_code ec;
        if (!fs::remove(script_path, ec) || ec)
            log.debug("Could not remove temporary PowerShell script file");
    }

    std::string error_text;
    bool has_error = extract_block(result.stdout_text, "#ERROR_START#", "#ERROR_END#", error_text);
    if (has_error || result.exit_status != 0) {
        std::string message = has_error ? error_text : "Unknown error";
        log.error("Error signing data: " + message);
        if (!result.stderr_text.empty()) log.error("PowerShell error: " + result.stderr_text);
        throw std::runtime_error("Failed to sign data: " + message);
    }
    report_script_notices(result.stderr_text);

    std::string cert_block;
    if (extract_block(result.stdout_text, "#CERT_INFO_START#", "#CERT_INFO_END#", cert_block))
        log.info(cert_block);

    std::string sig_block;
    if (!extract_block(result.stdout_text, "#SIGNATURES_START#", "#SIGNATURES_END#", sig_block)) {
        log.error("Could not find signatures in PowerShell output");
        log.debug("Output: " + result.stdout_text);
        throw std::runtime_error("Failed to extract signatures from PowerShell output");
    }

    std::vector<Bytes> signatures;
    std::string_view rest = sig_block;
    while (true) {
        std::size_t sep = rest.find("|||");
        signatures.push_back(base64_decode(rest.substr(0, sep)));
        // Nothing decodable is no signature, however the script ended.
        if (signatures.back().empty())
            throw std::runtime_error("PowerShell returned an empty signature");
        if (sep == std::string_view::npos || !batch_mode) break;
        rest.remove_prefix(sep + 3);
    }
    return signatures;
}

}  // namespace

std::string build_data_signer_script(const std::vector<std::string>& file_paths,
                                     const std::string& thumbprint) {
    std::string files;
    for (std::size_t i = 0; i < file_paths.size(); ++i) {
        if (i) files += ",";
        files += powershell_single_quoted(file_paths[i]);
    }
    std::string script = kScriptTemplate;
    replace_once(script, "@FILES@", files);
    replace_once(script, "@THUMBPRINT@", powershell_single_quoted(thumbprint));
    return script;
}

Bytes sign_data_with_windows_crypto(const Bytes& data, const CertificateInfo& cert_info) {
    std::vector<Bytes> sigs = run_signer({&data}, cert_info, false);
    Bytes& signature = sigs.front();
    if (DEBUG_MODE.load()) {
        write_file_atomically("signature_from_ps.bin", as_text(signature));
        engine_logger().debug("Signature saved to signature_from_ps.bin");
    }
    return std::move(signature);
}

std::vector<Bytes> sign_data_with_windows_crypto(const CertificateInfo& cert_info,
                                                 const std::vector<Bytes>& batch_data) {
    std::vector<const Bytes*> items;
    for (const Bytes& b : batch_data) items.push_back(&b);
    return run_signer(items, cert_info, true);
}

}  // namespace brenvald
