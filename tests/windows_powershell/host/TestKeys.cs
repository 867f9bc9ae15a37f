// For the tests' certificate stores: attaches a key container of CryptoAPI
// to a certificate, as certutil -repairstore does, so that the store's copy
// has its private key. (.NET's CopyWithPrivateKey with a CryptoAPI key fails
// under Wine, and a key imported from a PFX crashes .NET there.)
using System;
using System.Runtime.InteropServices;
using System.Security.Cryptography.X509Certificates;

namespace Brenvald.WindowsPowerShellHost
{
    public static class TestKeys
    {
        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        struct CryptKeyProvInfo
        {
            public string ContainerName;
            public string ProviderName;
            public uint ProviderType;
            public uint Flags;
            public uint ProviderParamCount;
            public IntPtr ProviderParams;
            public uint KeySpec;
        }

        const uint CertKeyProvInfoPropId = 2;
        const uint CryptMachineKeySet = 0x20;

        [DllImport("crypt32.dll", SetLastError = true)]
        static extern bool CertSetCertificateContextProperty(IntPtr context, uint propId, uint flags,
                                                              ref CryptKeyProvInfo data);

        // keySpec 1: AT_KEYEXCHANGE, what RSACryptoServiceProvider makes by default.
        public static void Attach(X509Certificate2 cert, string container, string provider, int providerType,
                                  int keySpec, bool machineKeySet)
        {
            var info = new CryptKeyProvInfo
            {
                ContainerName = container,
                ProviderName = provider,
                ProviderType = (uint)providerType,
                KeySpec = (uint)keySpec,
                Flags = machineKeySet ? CryptMachineKeySet : 0,
            };
            if (!CertSetCertificateContextProperty(cert.Handle, CertKeyProvInfoPropId, 0, ref info))
                throw new System.ComponentModel.Win32Exception(Marshal.GetLastWin32Error());
        }
    }
}
