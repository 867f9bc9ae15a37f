// Checks every signature of a signed document with .NET's SignedXml, level by
// level: the document's own signatures, then those of the earlier signed
// document that a signature on top covers, and so on down.
//
//   SignedXmlCheck FILE
//
// One line per signature: "LEVEL ID valid SUBJECT" or "LEVEL ID invalid:
// REASON". Exit status 0 when every signature is valid, 1 when one is not,
// 2 when the file cannot be read as XML at all.
//
//   SignedXmlCheck --cosign IN OUT PEM REFERENCE SIGNATURE_ID [rsa-sha1|rsa-sha256]
//
// Adds a co-signature as a .NET program would write it with SignedXml's
// defaults (KeyInfo holding the certificate alone), with the certificate and
// key of PEM, over the element whose Id is REFERENCE: RSA-SHA1 with a SHA-1
// digest, or RSA-SHA256 with a SHA-256 digest.

using System;
using System.IO;
using System.Security.Cryptography;
using System.Security.Cryptography.X509Certificates;
using System.Security.Cryptography.Xml;
using System.Text;
using System.Xml;

static class SignedXmlCheck
{
    const string FormatNamespace = "urn:brenvald:xmldigsig:signed-document:1.0";

    static int Main(string[] args)
    {
        if ((args.Length == 6 || args.Length == 7) && args[0] == "--cosign")
            return CoSign(args[1], args[2], args[3], args[4], args[5],
                          args.Length == 7 && args[6] == "rsa-sha256");
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: SignedXmlCheck FILE | --cosign IN OUT PEM REFERENCE SIGNATURE_ID [rsa-sha1|rsa-sha256]");
            return 2;
        }
        try
        {
            byte[] octets = File.ReadAllBytes(args[0]);
            return CheckLevel(octets, 1) ? 0 : 1;
        }
        catch (Exception e) when (e is XmlException || e is IOException)
        {
            Console.WriteLine("cannot read: " + e.Message);
            return 2;
        }
    }

    static int CoSign(string input, string output, string pem, string reference, string id,
                      bool sha256)
    {
        XmlDocument doc = Load(File.ReadAllBytes(input));
        using X509Certificate2 certificate = X509Certificate2.CreateFromPemFile(pem);
        using RSA key = certificate.GetRSAPrivateKey()!;
        var signed = new SignedXml(doc) { SigningKey = key };
        signed.Signature.Id = id;
        signed.SignedInfo!.CanonicalizationMethod = SignedXml.XmlDsigC14NTransformUrl;
        signed.SignedInfo.SignatureMethod =
            sha256 ? SignedXml.XmlDsigRSASHA256Url : SignedXml.XmlDsigRSASHA1Url;
        var r = new Reference("#" + reference)
        {
            DigestMethod = sha256 ? SignedXml.XmlDsigSHA256Url : SignedXml.XmlDsigSHA1Url
        };
        r.AddTransform(new XmlDsigEnvelopedSignatureTransform());
        signed.AddReference(r);
        signed.KeyInfo = new KeyInfo();
        signed.KeyInfo.AddClause(new KeyInfoX509Data(certificate));
        signed.ComputeSignature();
        doc.DocumentElement!.AppendChild(doc.ImportNode(signed.GetXml(), true));
        using var writer = XmlWriter.Create(output, new XmlWriterSettings { Encoding = new UTF8Encoding(false) });
        doc.Save(writer);
        return 0;
    }

    static XmlDocument Load(byte[] octets)
    {
        // As a careful receiver reads: whitespace kept (it is signed), no DTD,
        // nothing fetched.
        var settings = new XmlReaderSettings { DtdProcessing = DtdProcessing.Prohibit, XmlResolver = null };
        var doc = new XmlDocument { PreserveWhitespace = true, XmlResolver = null };
        using var reader = XmlReader.Create(new MemoryStream(octets), settings);
        doc.Load(reader);
        return doc;
    }

    static bool CheckLevel(byte[] octets, int level)
    {
        XmlDocument doc = Load(octets);
        XmlNodeList signatures = doc.GetElementsByTagName("Signature", SignedXml.XmlDsigNamespaceUrl);
        if (signatures.Count == 0)
        {
            Console.WriteLine(level + " - invalid: no signature");
            return false;
        }
        bool all = true;
        foreach (XmlElement signature in signatures)
            all &= CheckOne(doc, signature, level);

        byte[]? inner = InnerDocument(doc);
        if (inner != null) all &= CheckLevel(inner, level + 1);
        return all;
    }

    static bool CheckOne(XmlDocument doc, XmlElement signature, int level)
    {
        string id = signature.HasAttribute("Id") ? signature.GetAttribute("Id") : "-";
        try
        {
            var signed = new SignedXml(doc);
            signed.LoadXml(signature);
            X509Certificate2? certificate = null;
            foreach (KeyInfoClause clause in signed.KeyInfo)
            {
                if (clause is KeyInfoX509Data data && data.Certificates != null)
                    foreach (X509Certificate2 c in data.Certificates)
                        certificate ??= c;
            }
            if (certificate == null)
            {
                Console.WriteLine(level + " " + id + " invalid: no certificate in KeyInfo");
                return false;
            }
            // The signature's value and references, with the key of the
            // certificate it carries; whom to trust is not this program's
            // question.
            if (!signed.CheckSignature(certificate, true))
            {
                Console.WriteLine(level + " " + id + " invalid: SignedXml.CheckSignature is false");
                return false;
            }
            Console.WriteLine(level + " " + id + " valid " + certificate.Subject);
            return true;
        }
        catch (CryptographicException e)
        {
            Console.WriteLine(level + " " + id + " invalid: " + e.Message);
            return false;
        }
    }

    // The payload when it is itself a signed document (marked
    // application/xml, holding "xmldigsig"): the next level down.
    static byte[]? InnerDocument(XmlDocument doc)
    {
        XmlNodeList data = doc.GetElementsByTagName("Data", FormatNamespace);
        if (data.Count == 0) return null;
        var first = (XmlElement)data[0]!;
        if (first.GetAttribute("MimeType") != "application/xml") return null;
        byte[] decoded;
        try
        {
            decoded = Convert.FromBase64String(first.InnerText);
        }
        catch (FormatException)
        {
            return null;
        }
        return Encoding.UTF8.GetString(decoded).Contains("xmldigsig") ? decoded : null;
    }
}
