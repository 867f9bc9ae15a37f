# Windows' certificate chooser for the tests, then the script given. PowerShell
# on Linux knows X509Certificate2UI but cannot show it; this one answers as
# the stand-in does, by BRENVALD_CERT_CHOICE ("first", "cancel" or a
# thumbprint), and writes what it was offered into BRENVALD_TEST_OFFERED: its
# title, message and flag on the first line, then one thumbprint a line.
param([string]$Script)

Add-Type -TypeDefinition @'
namespace BrenvaldTest {
    using System;
    using System.Collections.Generic;
    using System.IO;
    using System.Security.Cryptography.X509Certificates;

    public static class CertificateChooser {
        public static X509Certificate2Collection SelectFromCollection(
                X509Certificate2Collection certificates, string title, string message,
                object selectionFlag) {
            string log = Environment.GetEnvironmentVariable("BRENVALD_TEST_OFFERED");
            if (!String.IsNullOrEmpty(log)) {
                var lines = new List<string>();
                lines.Add(title + "|" + message + "|" + selectionFlag);
                foreach (X509Certificate2 c in certificates) lines.Add(c.Thumbprint);
                File.WriteAllLines(log, lines);
            }
            var chosen = new X509Certificate2Collection();
            string choice = Environment.GetEnvironmentVariable("BRENVALD_CERT_CHOICE") ?? "";
            if (choice.Equals("cancel", StringComparison.OrdinalIgnoreCase)) return chosen;
            foreach (X509Certificate2 c in certificates) {
                if (choice.Equals("first", StringComparison.OrdinalIgnoreCase) ||
                    c.Thumbprint.Equals(choice, StringComparison.OrdinalIgnoreCase)) {
                    chosen.Add(c);
                    return chosen;
                }
            }
            Console.Error.WriteLine("BRENVALD_CERT_CHOICE names no offered certificate");
            return chosen;
        }
    }
}
'@

# The script's type name resolves to the class above.
$accelerators = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')
$accelerators::Add('System.Security.Cryptography.X509Certificates.X509Certificate2UI',
    [BrenvaldTest.CertificateChooser])
& $Script
exit $LASTEXITCODE
