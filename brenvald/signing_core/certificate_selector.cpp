/*
 * Runs one of two PowerShell scripts over the current user's personal certificate store and turns
 * the JSON printed between two marker lines into certificate records. Both ways take a lock, clear
 * a leftover script, write a new one, run it, delete it, and then check the exit status before
 * cutting out and parsing the JSON. The selection shows a dialog and answers its failures with a
 * log line and no value; the lookup shows none and throws. A script reports the exceptions it
 * catches as a record with success false and still exits with 0, so a zero status alone does not
 * mean that certificates were found.
 */
#include "brenvald/signing_core/certificate_selector.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "brenvald/common/error.h"
#include "brenvald/common/logging.h"
#include "brenvald/signing_core/powershell_bridge.h"

namespace fs = std::filesystem;

namespace brenvald {

namespace {

// Both scripts end alike: an exception becomes the two-key record, the store
// is closed, and the exit status is 0 in every case the script handles.
const char* const kFailureAndClose = R"PS(catch {
    $failure = [ordered]@{
        success = $false
        error = $_.Exception.Message
    }
    Write-Host "#JSON_START#"
    Write-Host ($failure | ConvertTo-Json)
    Write-Host "#JSON_END#"
}
finally {
    if ($null -ne $store) {
        $store.Close()
    }
}
exit 0)PS";

// Both scripts offer the same certificates, so they share the test. An
// exception out of tests 2 and 3 reaches the caller's catch.
const char* const kSmartCardTest = R"PS(# The first of the three smart-card tests that holds.
function Test-SmartCardCertificate($cert) {
    # 1. An extension named for smart cards; trouble reading the extensions is no match.
    try {
        foreach ($extension in $cert.Extensions) {
            if ($extension.Oid.FriendlyName -like "*Smart Card*") {
                return $true
            }
        }
    }
    catch {
    }

    # 2. The subject or the issuer names a smart card or a PersonalID card.
    if ($cert.Subject -like "*Smart Card*" -or $cert.Issuer -like "*Smart Card*" -or
        $cert.Subject -like "*PersonalID*" -or $cert.Issuer -like "*PersonalID*") {
        return $true
    }

    # 3. Smart Card Logon among the enhanced key usages. The extension is
    # known by its OID: its friendly name is translated on Windows in other
    # languages.
    foreach ($extension in $cert.Extensions) {
        if ($extension.Oid.Value -eq "2.5.29.37") {
            $eku = New-Object System.Security.Cryptography.X509Certificates.X509EnhancedKeyUsageExtension($extension, $false)
            foreach ($usage in $eku.EnhancedKeyUsages) {
                if ($usage.FriendlyName -eq "Smart Card Logon" -or $usage.Value -eq "1.3.6.1.4.1.311.20.2.2") {
                    return $true
                }
            }
        }
    }
    return $false
}
)PS";

// Each script's first statement makes its output UTF-8 without a byte-order
// mark, whatever the console's code page.
const char* const kSelectorTemplate =
    R"PS([Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
Add-Type -AssemblyName System.Security

$result = [ordered]@{
    success = $false
    error = ""
    subject = ""
    issuer = ""
    thumbprint = ""
    serialNumber = ""
    validFrom = ""
    validTo = ""
    pinVerified = $false
    publicKey = ""
    signatureData = ""
    certificate = ""
}
$store = $null

@SMART_CARD_TEST@
try {
    $store = New-Object System.Security.Cryptography.X509Certificates.X509Store("My", "CurrentUser")
    $store.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadOnly)

    $candidates = New-Object System.Security.Cryptography.X509Certificates.X509Certificate2Collection
    foreach ($cert in $store.Certificates) {
        if ($cert.HasPrivateKey -and (Test-SmartCardCertificate $cert)) {
            [void]$candidates.Add($cert)
        }
    }

    if ($candidates.Count -eq 0) {
        Write-Host "No smart card certificates found specifically. Showing all certificates with private keys."
        foreach ($cert in $store.Certificates) {
            if ($cert.HasPrivateKey) {
                [void]$candidates.Add($cert)
            }
        }
    }

    if ($candidates.Count -eq 0) {
        $result["error"] = "No certificates with private keys found"
    }
    else {
        $selected = [System.Security.Cryptography.X509Certificates.X509Certificate2UI]::SelectFromCollection($candidates, "Select Certificate", "Please select a certificate for digital signing", "SingleSelection")
        if ($null -eq $selected -or $selected.Count -eq 0) {
            $result["error"] = "No certificate was selected"
        }
        else {
            $cert = $selected[0]
            $result["certificate"] = [Convert]::ToBase64String($cert.Export([System.Security.Cryptography.X509Certificates.X509ContentType]::Cert))
            # No test signature is made, so the card asks for no PIN here.
            $result["pinVerified"] = $true
            $result["publicKey"] = [Convert]::ToBase64String($cert.GetPublicKey())
            $result["success"] = $true
            $result["subject"] = $cert.Subject
            $result["issuer"] = $cert.Issuer
            $result["thumbprint"] = $cert.Thumbprint
            $result["serialNumber"] = $cert.SerialNumber
            $result["validFrom"] = $cert.NotBefore.ToString()
            $result["validTo"] = $cert.NotAfter.ToString()
        }
    }

    Write-Host "#JSON_START#"
    Write-Host ($result | ConvertTo-Json -Depth 10)
    Write-Host "#JSON_END#"
}
@FAILURE_AND_CLOSE@
)PS";

// The shape of the JSON tells success from failure here: certificates come as an array, the record
// from the catch block as a single object. Passing the array through -InputObject keeps it an
// array even with one certificate, where a pipe would unwrap it into an object and
// find_store_certificates would take it for a failure. A thumbprint that matches nothing gives an
// empty array, which is no failure.
const char* const kLookupTemplate =
    R"PS([Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
Add-Type -AssemblyName System.Security

$lookupThumbprint = @THUMBPRINT@
$store = $null

@SMART_CARD_TEST@
function ConvertTo-CertificateRecord($cert) {
    return [ordered]@{
        success = $true
        error = ""
        subject = $cert.Subject
        issuer = $cert.Issuer
        thumbprint = $cert.Thumbprint
        serialNumber = $cert.SerialNumber
        validFrom = $cert.NotBefore.ToString()
        validTo = $cert.NotAfter.ToString()
        pinVerified = $true
        publicKey = [Convert]::ToBase64String($cert.GetPublicKey())
        signatureData = ""
        certificate = [Convert]::ToBase64String($cert.Export([System.Security.Cryptography.X509Certificates.X509ContentType]::Cert))
    }
}

try {
    $store = New-Object System.Security.Cryptography.X509Certificates.X509Store("My", "CurrentUser")
    $store.Open([System.Security.Cryptography.X509Certificates.OpenFlags]::ReadOnly)

    $found = New-Object System.Collections.Generic.List[object]
    if ($lookupThumbprint -eq "") {
        # What the selection would offer, without its dialog.
        foreach ($cert in $store.Certificates) {
            if ($cert.HasPrivateKey -and (Test-SmartCardCertificate $cert)) {
                $found.Add($cert)
            }
        }
        if ($found.Count -eq 0) {
            foreach ($cert in $store.Certificates) {
                if ($cert.HasPrivateKey) {
                    $found.Add($cert)
                }
            }
        }
    }
    else {
        # -eq ignores case; validity is the signing script's business.
        foreach ($cert in $store.Certificates) {
            if ($cert.Thumbprint -eq $lookupThumbprint) {
                $found.Add($cert)
            }
        }
    }

    $records = New-Object System.Collections.Generic.List[object]
    foreach ($cert in $found) {
        $records.Add((ConvertTo-CertificateRecord $cert))
    }
    Write-Host "#JSON_START#"
    Write-Host (ConvertTo-Json -InputObject $records.ToArray() -Depth 10)
    Write-Host "#JSON_END#"
}
@FAILURE_AND_CLOSE@
)PS";

// The scripts spell these markers out in their own text, so a change here must be made there too.
// They are needed because other lines can share the output, such as the selection's notice that no
// smart card certificate was found.
const char* const kJsonStart = "#JSON_START#";
const char* const kJsonEnd = "#JSON_END#";

// Replaces the first occurrence only and does not look through the inserted value again. The
// placeholder must be there: without it find gives npos, and replace then throws
// std::out_of_range.
void replace_once(std::string& text, const std::string& placeholder, const std::string& value) {
    std::size_t pos = text.find(placeholder);
    text.replace(pos, placeholder.size(), value);
}

// Fills in the parts both templates share. The lookup's @THUMBPRINT@ is still open in the result
// and is filled by build_certificate_lookup_script.
std::string script_text(const char* templ) {
    std::string script = templ;
    replace_once(script, "@SMART_CARD_TEST@", kSmartCardTest);
    replace_once(script, "@FAILURE_AND_CLOSE@", kFailureAndClose);
    return script;
}

// The error code overload keeps a failed delete from throwing, which would hide the result of the
// run or the exception being passed on. A script that stays behind has the name the next run's
// remove_leftovers looks for.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Being noreturn, it can end a branch of find_store_certificates with no return after it. The
// reason follows a fixed prefix, as in "Certificate lookup failed: no JSON block in the PowerShell
// output".
[[noreturn]] void lookup_failed(const std::string& why) {
    throw Error(ErrorCode::CertificateLookupFailed, "Certificate lookup failed: " + why);
}

}  // namespace

// The script stays on the disk after this returns, and deleting it is up to the caller.
// run_powershell_certificate_selector calls this with the lock held and the leftovers gone, since
// the file name is the same in every run.
fs::path create_powershell_script() {
    Logger& log = engine_logger();
    log.debug("Creating PowerShell script for certificate selection");
    fs::path path = write_new_powershell_script(per_user_temp_dir(), kCertificateSelectorScript,
                                                script_text(kSelectorTemplate));
    log.debug("PowerShell script created at: " + path.u8string());
    return path;
}

// No exception leaves this function: each failure is logged and ends as nullopt. A returned record
// is not yet a chosen certificate, because the script also answers a closed dialog with a record,
// with success false and the error "No certificate was selected". The caller has to read success
// first.
std::optional<CertificateInfo> run_powershell_certificate_selector() {
    Logger& log = engine_logger();
    fs::path script;
    try {
        const fs::path temp = per_user_temp_dir();
        // Comes before the leftovers are removed, because runs share one script name: without the
        // lock, this run could delete a script that another has written and not yet started. It is
        // held to the end of the try block, past the delete of this run's own script.
        ScriptRunLock lock(temp, kCertificateSelectorScript, kWaitingForSelection);
        remove_leftovers(temp, [](const std::string& name) { return name == kCertificateSelectorScript; });
        script = create_powershell_script();
        // The endl flushes the line, so it is on the console before the call below blocks on the
        // dialog.
        std::cout << "Opening certificate selection dialog..." << std::endl;

        ProcessResult result;
        try {
            result = run_powershell_script(script);
        } catch (...) {
            // The script is deleted whether the run returns or throws; the exception then goes on
            // to the outer handlers, which log it.
            remove_quietly(script);
            throw;
        }
        remove_quietly(script);

        // The writer logs its own failure; the selection goes on.
        save_debug_file("powershell_cert_selector_output.log",
                        "STDOUT:\n" + result.stdout_text + "\n\nSTDERR:\n" + result.stderr_text,
                        false);

        // Failures the script catches exit with 0, so another status means that PowerShell failed
        // outside the script's own handling. Its output is then not searched for a record.
        if (result.exit_status != 0) {
            log.error("PowerShell execution error: " + result.stderr_text);
            return std::nullopt;
        }
        report_script_notices(result.stderr_text);

        std::string json_text;
        // The whole output goes to the debug log only, while the error line stays short.
        if (!extract_block(result.stdout_text, kJsonStart, kJsonEnd, json_text)) {
            log.error("Could not find JSON markers in output");
            log.debug("Output: " + result.stdout_text);
            return std::nullopt;
        }

        CertificateInfo record;
        try {
            record = CertificateInfo::parse(json_text);
        } catch (const std::exception& e) {
            log.error(std::string("JSON parsing error: ") + e.what());
            log.debug("JSON string: " + json_text);
            return std::nullopt;
        }
        // Readers take the record's keys one by one; anything else is no record.
        if (!record.is_object()) {
            log.error("JSON parsing error: the JSON text is not an object");
            log.debug("JSON string: " + json_text);
            return std::nullopt;
        }
        // Only the JSON's form has been checked by now, not its success key or its certificate.
        return record;
    } catch (const std::exception& e) {
        log.error(std::string("Error: ") + e.what());
    } catch (...) {
        // Catches what does not derive from std::exception, so that this too ends as nullopt.
        log.error("Error: unknown failure");
    }
    return std::nullopt;
}

// The thumbprint goes in last, after the shared parts, and as a quoted PowerShell literal, since
// the template has no quotes around the placeholder. An empty one selects the script's listing
// branch: smart card certificates with a private key or, if there are none, all those with a
// private key.
std::string build_certificate_lookup_script(const std::string& thumbprint) {
    std::string script = script_text(kLookupTemplate);
    replace_once(script, "@THUMBPRINT@", powershell_single_quoted(thumbprint));
    return script;
}

// An empty thumbprint lists what the selection would offer; any other is looked up by itself. The
// result is empty when nothing matches, while a lookup that could not be carried out throws, so a
// caller can tell "not there" from "not known". Unlike the selection, exceptions from the steps on
// the way reach the caller too.
std::vector<CertificateInfo> find_store_certificates(const std::string& thumbprint) {
    // The thumbprint is inserted into the script: hexadecimal only.
    if (!thumbprint.empty()) check_thumbprint(thumbprint);
    Logger& log = engine_logger();
    log.debug(thumbprint.empty() ? std::string("Listing the certificates offered for signing")
                                 : "Looking up certificate " + thumbprint + " in the store");

    const fs::path temp = per_user_temp_dir();
    // Locks under the lookup's own script name, and is held until the function returns or throws,
    // so it covers the cleanup, the writing, the run and the delete.
    ScriptRunLock lock(temp, kCertificateLookupScript, kWaitingForLookup);
    remove_leftovers(temp, [](const std::string& name) { return name == kCertificateLookupScript; });
    const fs::path path = write_new_powershell_script(temp, kCertificateLookupScript,
                                                      build_certificate_lookup_script(thumbprint));

    ProcessResult result;
    try {
        result = run_powershell_script(path);
    } catch (...) {
        // Without this, a run that throws would leave the script on the disk until a later lookup
        // clears it.
        remove_quietly(path);
        throw;
    }
    remove_quietly(path);

    if (result.exit_status != 0) {
        // Trimmed so that blank error output adds nothing: the message then ends at the status, as
        // in "exited with status 1", with no colon after it.
        std::string err = trim(result.stderr_text);
        lookup_failed("PowerShell exited with status " + std::to_string(result.exit_status) +
                      (err.empty() ? std::string() : ": " + err));
    }
    report_script_notices(result.stderr_text);
    std::string json_text;
    if (!extract_block(result.stdout_text, kJsonStart, kJsonEnd, json_text)) {
        log.debug("Output: " + result.stdout_text);
        lookup_failed("no JSON block in the PowerShell output");
    }
    CertificateInfo parsed;
    try {
        parsed = CertificateInfo::parse(json_text);
    } catch (const std::exception& e) {
        // The text itself goes to the debug log, and the exception carries only the parser's
        // reason.
        log.debug("JSON string: " + json_text);
        lookup_failed(std::string("unreadable JSON: ") + e.what());
    }
    // A single object is the record from the script's catch block, so its error text becomes the
    // reason. This must come before the array test, which would replace that reason with a general
    // one.
    if (parsed.is_object()) lookup_failed(cert_text(parsed, "error", "Unknown error"));
    if (!parsed.is_array()) lookup_failed("the JSON result is not a list of certificates");

    std::vector<CertificateInfo> records;
    for (CertificateInfo& r : parsed) {
        // One element that is not an object fails the whole lookup; skipping it would return a
        // shorter list that looks complete.
        if (!r.is_object()) lookup_failed("the JSON result is not a list of certificates");
        // Moves each record out of parsed, which is not read again after the loop.
        records.push_back(std::move(r));
    }
    return records;
}

}  // namespace brenvald
