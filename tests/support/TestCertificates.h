#pragma once

#include "tests/support/TestHttpServer.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Kestrova::Test
{

// A throw-away certificate authority made with the openssl command in a
// folder of the caller's (a TempDir), for serving and trusting HTTPS in tests.
class TestCertificateAuthority
{
public:
    // Creates the authority's key and self-signed certificate; throws
    // std::runtime_error when openssl fails.
    TestCertificateAuthority(const boost::filesystem::path& folder, const std::string& name);

    // The authority's certificate (PEM), the file a client is told to trust.
    const boost::filesystem::path& CertificateFile() const { return mCertificate; }

    // A server certificate for dnsName (subject and subjectAltName) signed by
    // this authority, with its key.
    TlsIdentity IssueServerIdentity(const std::string& dnsName) const;

private:
    boost::filesystem::path mFolder;
    std::string mName;
    boost::filesystem::path mCertificate;
    boost::filesystem::path mKey;
};

} // namespace Kestrova::Test
