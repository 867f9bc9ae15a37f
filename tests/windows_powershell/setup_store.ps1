# Fills the current user's stores of a test prefix from FOLDER: root.der into
# Root; each NAME.der into My, with the key NAME.rsa (PKCS#1) when there is
# one. A key is put into a CryptoAPI container of the machine's key set and
# named on the certificate (as certutil -repairstore does): Wine's
# CryptAcquireCertificatePrivateKey opens the user's key set only and fails,
# so .NET takes its CryptoAPI path. A key in the user's key set, or one
# imported from a PFX, comes back from Wine as a CryptoAPI handle where .NET
# asked for CNG, and .NET dies of it in GetRSAPrivateKey.
param([string]$Folder)
$ErrorActionPreference = "Stop"
$provider = "Microsoft Enhanced RSA and AES Cryptographic Provider"
$providerType = 24  # PROV_RSA_AES

$root = New-Object System.Security.Cryptography.X509Certificates.X509Certificate2(, [IO.File]::ReadAllBytes((Join-Path $Folder "root.der")))
$store = New-Object System.Security.Cryptography.X509Certificates.X509Store("Root", "CurrentUser")
$store.Open("ReadWrite")
$store.Add($root)
$store.Close()

$my = New-Object System.Security.Cryptography.X509Certificates.X509Store("My", "CurrentUser")
$my.Open("ReadWrite")
foreach ($file in Get-ChildItem -LiteralPath $Folder -Filter "*.der") {
    if ($file.Name -eq "root.der") { continue }
    $cert = New-Object System.Security.Cryptography.X509Certificates.X509Certificate2(, [IO.File]::ReadAllBytes($file.FullName))
    $keyFile = [IO.Path]::ChangeExtension($file.FullName, ".rsa")
    if (Test-Path -LiteralPath $keyFile) {
        $container = "brenvald-test-" + $file.BaseName
        $csp = New-Object System.Security.Cryptography.CspParameters($providerType, $provider, $container)
        $csp.KeyNumber = 1  # AT_KEYEXCHANGE
        $csp.Flags = [System.Security.Cryptography.CspProviderFlags]::UseMachineKeyStore
        $rsa = New-Object System.Security.Cryptography.RSACryptoServiceProvider($csp)
        $rsa.PersistKeyInCsp = $true
        $read = 0
        $rsa.ImportRSAPrivateKey([IO.File]::ReadAllBytes($keyFile), [ref]$read)
        [Brenvald.WindowsPowerShellHost.TestKeys]::Attach($cert, $container, $provider, $providerType, 1, $true)
    }
    $my.Add($cert)
    Write-Host ("stored " + $file.BaseName + " " + $cert.Thumbprint + " key=" + $cert.HasPrivateKey)
}
$my.Close()
