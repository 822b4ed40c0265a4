/*
 * Builds a throw-away certificate chain for HTTPS tests by writing small openssl config files into
 * the caller's folder and running the openssl command on them. The constructor creates the
 * authority's P-256 key and its self-signed CA certificate. IssueServerIdentity then makes a key
 * and a signing request for one DNS name and has the authority sign it, using the key and
 * certificate paths fixed at construction. Every openssl failure surfaces as std::runtime_error
 * carrying the tool's own output.
 */
#include "tests/support/TestCertificates.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace Kestrova::Test
{

namespace
{

// Runs openssl with the arguments (no shell); throws with its output on failure.
void RunOpenSsl(const std::vector<std::string>& arguments)
{
    // One pipe serves as both stdout and stderr, so the thrown message carries openssl's
    // diagnostics whichever stream it wrote to.
    Poco::Pipe output;
    Poco::ProcessHandle process =
        Poco::Process::launch("openssl", arguments, nullptr, &output, &output);
    Poco::PipeInputStream stream(output);
    std::string text;
    // The output is read to its end before wait(), so openssl cannot stall on a full pipe while
    // this process waits for it to exit.
    Poco::StreamCopier::copyToString(stream, text);
    if (process.wait() != 0)
    {
        // arguments.front() is the subcommand ("req" or "x509"), which names the step that failed.
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + text);
    }
}

void WriteFile(const boost::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << text;
    // Checking the stream after writing makes a file that could not be opened or written throw
    // instead of leaving a missing config behind.
    if (!file)
    {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string Config(const std::string& commonName, const std::string& extensions)
{
    // prompt = no with the [dn] section lets req run without asking for a subject; the [ext]
    // section is the one both openssl calls select with "-extensions ext".
    return "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + commonName + "\n[ext]\n" +
           extensions;
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority(const boost::filesystem::path& folder,
                                                   const std::string& name)
    : mFolder(folder), mName(name), mCertificate(folder / (name + "-ca.pem")),
      mKey(folder / (name + "-ca.key"))
{
    const auto config = folder / (name + "-ca.cnf");
    WriteFile(config, Config(name, "basicConstraints = critical,CA:TRUE\n"
                                   "keyUsage = critical,keyCertSign,cRLSign\n"
                                   "subjectKeyIdentifier = hash\n"));
    // -nodes leaves the key unencrypted, so later signing needs no passphrase.
    RunOpenSsl({"req", "-x509", "-config", config.string(), "-extensions", "ext", "-newkey", "ec",
                "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", mKey.string(),
                "-out", mCertificate.string(), "-days", "2"});
}

TlsIdentity TestCertificateAuthority::IssueServerIdentity(const std::string& dnsName) const
{
    const auto stem = mFolder / (mName + "-" + dnsName);
    const auto config = stem.string() + ".cnf";
    const auto request = stem.string() + ".csr";
    // For example, name "ca" and dnsName "localhost" give ca-localhost.pem, .key, .cnf and .csr in
    // the folder.
    TlsIdentity identity{stem.string() + ".pem", stem.string() + ".key"};
    WriteFile(config, Config(dnsName, "basicConstraints = CA:FALSE\n"
                                      "keyUsage = critical,digitalSignature,keyEncipherment\n"
                                      "extendedKeyUsage = serverAuth\n"
                                      "subjectAltName = DNS:" +
                                          dnsName + "\n"));
    RunOpenSsl({"req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                identity.privateKeyFile.string(), "-out", request});
    // x509 -req takes the extensions from -extfile, so the same config is passed again to put
    // serverAuth and the subjectAltName into the signed certificate.
    RunOpenSsl({"x509", "-req", "-in", request, "-CA", mCertificate.string(), "-CAkey",
                mKey.string(), "-CAcreateserial", "-out", identity.certificateFile.string(),
                "-days", "2", "-extfile", config, "-extensions", "ext"});
    return identity;
}

} // namespace Kestrova::Test
