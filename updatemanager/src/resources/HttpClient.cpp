/*
 * Runs one HTTP GET at a time over a single reusable Poco session and hands out the body in
 * chunks. Setup clears the per-request state and aims the session at the URL's scheme, host and
 * port. It then sends the request, with optional basic credentials and a Range header, and turns
 * the response status into mSetupSucceeded and mResult. The caller then alternates HasBytesToRead
 * and Read until HasBytesToRead stops and records the final result. An abandoned body, a failed
 * exchange or a broken transfer resets the session, so a later request never reads leftover bytes
 * as its response. User-info is stripped from every URL and error text that is logged.
 */
#include "updatemanager/src/resources/HttpClient.h"

#include "basictools/logger/CLog.h"
#include "basictools/stlutils.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cctype>
#include <istream>
#include <ostream>
#include <sstream>

namespace Kestrova::UpdateManager
{

namespace
{

// Log category for every log line of this file.
const char* const kCategory = "web";

// Compares characters case-insensitively after converting each through unsigned char, so bytes
// above 127 are valid arguments to std::toupper. A text shorter than the prefix never matches.
bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
        {
            return false;
        }
    }
    return true;
}

// Server constants are bare host names; they gain their scheme here. A secure
// URL keeps its own scheme instead of becoming "http://https://...".
std::string Normalise(const std::string& url)
{
    if (StartsWithNoCase(url, "http:/") || StartsWithNoCase(url, "https:/"))
    {
        return url;
    }
    return "http://" + url;
}

// The user-info of a URL as written, located without parsing it: the URL may
// be the very text that failed to parse.
std::string RawUserInfo(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    const std::size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityStart);
    const auto authority = url.substr(authorityStart, authorityEnd == std::string::npos
                                                          ? std::string::npos
                                                          : authorityEnd - authorityStart);
    // rfind takes the last "@", so a password that itself contains "@" stays inside the returned
    // part.
    const auto at = authority.rfind('@');
    return at == std::string::npos ? std::string() : authority.substr(0, at + 1);
}

// Credentials never reach the log.
std::string WithoutUserInfo(const std::string& text, const std::string& rawUserInfo)
{
    // An empty user-info returns the text untouched; otherwise that exact text is replaced with
    // nothing through stlutils::replace_all.
    return rawUserInfo.empty() ? text : stlutils::replace_all(text, rawUserInfo, "");
}

std::string WithoutUserInfo(const Poco::URI& uri)
{
    // The parameter is const, so the user-info is cleared on a copy and the remaining parts are
    // serialised again by Poco.
    Poco::URI copy(uri);
    copy.setUserInfo("");
    return copy.toString();
}

// The total of a "Content-Range" value: the digits after its last "/". False
// when there is no "/"; throws std::invalid_argument when no number follows.
bool ParseContentRangeTotal(const std::string& value, std::int64_t& total)
{
    const auto slash = value.rfind('/');
    if (slash == std::string::npos)
    {
        return false;
    }
    const auto text = value.substr(slash + 1);
    // Leading blanks are skipped. A total of "*" (unknown) or an empty remainder throws before
    // std::stoull sees it.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[first])))
    {
        throw std::invalid_argument("no digits");
    }
    // std::stoull stops at the first non-digit, so "5000 " still gives 5000. It throws
    // std::out_of_range itself beyond unsigned long long.
    const auto parsed = std::stoull(text);
    // Values between INT64_MAX and the unsigned maximum would turn negative in the cast, so they
    // are rejected. Both exceptions derive from std::logic_error, which ProcessStatus catches.
    if (parsed > static_cast<unsigned long long>(INT64_MAX))
    {
        throw std::out_of_range("total too large");
    }
    total = static_cast<std::int64_t>(parsed);
    return true;
}

void LogResponseHeader(const Poco::Net::HTTPResponse& response)
{
    auto* log = CSingleton<CLog>::getInstance();
    // Serialising the header costs work, so it is skipped unless debug logging is on for this
    // category.
    if (!log->isLogEnabled(kCategory, ELogLevel::debug))
    {
        return;
    }
    std::ostringstream header;
    response.write(header);
    log->buildLog(kCategory, ELogLevel::debug, "Response Header: ", header.str());
}

} // namespace

// Public form of the two helpers above; works on raw text, so it also serves URLs that failed to
// parse.
std::string UrlWithoutUserInfo(const std::string& url)
{
    return WithoutUserInfo(url, RawUserInfo(url));
}

namespace
{

// Keep-alive lets consecutive requests to one host and port share a connection.
void Configure(Poco::Net::HTTPClientSession& session)
{
    // Timespan(10, 0) is ten seconds and zero microseconds, applied to this session's connect,
    // send and receive.
    session.setTimeout(Poco::Timespan(10, 0));
    session.setKeepAlive(true);
}

} // namespace

// Starts as a plain HTTP session with mSecureSession false; PointSessionAt replaces it when an
// https URL arrives.
HttpClient::HttpClient() : mSession(std::make_unique<Poco::Net::HTTPClientSession>())
{
    Configure(*mSession);
}

HttpClient::~HttpClient() = default;

// Returns *this so it chains into Setup. The offset persists for later requests until changed, and
// only a positive one adds a Range header.
HttpClient& HttpClient::StartingAt(std::int64_t offset)
{
    mStartOffset = offset;
    return *this;
}

HttpClient& HttpClient::Setup(const std::string& url)
{
    // Per-request outcome is cleared first, so a Setup that fails early never reports the previous
    // request's result or status.
    mResult = HttpResult::None;
    mProgress = 0.0;
    mBytesRead = 0;
    mSetupSucceeded = false;
    mStatus = 0;
    if (mResponseStream != nullptr)
    {
        // The last body was abandoned part-way; its rest would be read as the
        // next response, so that connection cannot be reused.
        mResponseStream = nullptr;
        mSession->reset();
    }
    auto* log = CSingleton<CLog>::getInstance();
    try
    {
        // A malformed URL makes Poco::URI throw; that and every network exception end in the catch
        // blocks below, which is how Setup keeps from throwing.
        const Poco::URI uri(Normalise(url));
        log->buildLog(kCategory, ELogLevel::debug, "Request URI: ", WithoutUserInfo(uri));
        // The session must be aimed at the right scheme, host and port before sendRequest uses it.
        PointSessionAt(uri);

        auto target = uri.getPathAndQuery();
        if (target.empty())
        {
            target = "/";
        }
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        if (!uri.getUserInfo().empty())
        {
            std::string user;
            std::string password;
            // The user-info is split into user and password, and the Basic authorisation header is
            // added to this request only.
            Poco::Net::HTTPCredentials::extractCredentials(uri.getUserInfo(), user, password);
            log->buildLog(kCategory, ELogLevel::debug, "Authenticate with ", user);
            Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
        }
        if (mStartOffset > 0)
        {
            // Offset 1000 sends "Range: bytes=1000-", asking for everything from byte 1000 to the
            // end. mStartOffset is atomic, so it is loaded explicitly for std::to_string.
            request.set("Range", "bytes=" + std::to_string(mStartOffset.load()) + "-");
        }

        mSession->sendRequest(request);
        Poco::Net::HTTPResponse response;
        // The body stream belongs to the session; mResponseStream only borrows it and is cleared
        // wherever the session is reset or replaced.
        std::istream& body = mSession->receiveResponse(response);
        if (body.fail())
        {
            mSession->reset();
            mResult = HttpResult::ConnectionError;
            return *this;
        }
        mResponseStream = &body;
        LogResponseHeader(response);
        // Poco reports -1 when there is no Content-Length header; GetTotalLenght and
        // HasBytesToRead then treat the length as unknown.
        mContentLength = response.getContentLength64();
        const int status = response.getStatus();
        mStatus = status;
        // Content-Range is read only for a 416 answer, where it carries the resource's full size.
        ProcessStatus(status,
                      status == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE
                          ? response.get("Content-Range")
                          : std::string());
        UpdateProgress();
    }
    catch (const Poco::Exception& e)
    {
        // The caller's url, not the normalised URI, is passed so that its raw user-info can be
        // found and removed from the log line.
        ConnectionFailed(url, e.displayText());
    }
    catch (const std::exception& e)
    {
        ConnectionFailed(url, e.what());
    }
    return *this;
}

void HttpClient::ConnectionFailed(const std::string& url, const std::string& reason)
{
    // The reason text may quote the URL, so the same user-info is removed from it too.
    CSingleton<CLog>::getInstance()->buildLog(kCategory, ELogLevel::error, "Error connecting to ",
                                              UrlWithoutUserInfo(url), ": ",
                                              WithoutUserInfo(reason, RawUserInfo(url)));
    mSetupSucceeded = false;
    mResponseStream = nullptr;
    // Resetting drops the half-finished exchange so the next Setup starts on a fresh connection.
    mSession->reset();
    mResult = HttpResult::ConnectionError;
}

void HttpClient::PointSessionAt(const Poco::URI& uri)
{
    const bool secure = uri.getScheme() == "https";
    // Three cases follow. A changed scheme needs a session of the other type. The same host and
    // port keep the connection for keep-alive. Anything else closes the connection and retargets
    // the session.
    if (secure != mSecureSession)
    {
        // A new session closes the old one's connection, like reset does.
        if (secure)
        {
            Poco::Net::Context::Params params;
            // VERIFY_STRICT requires a verifiable server certificate. With a PEM path set, that
            // file is the only CA location and the default CAs are not loaded; an empty path loads
            // the default ones.
            params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
            params.caLocation = mTrustedCertificates;
            params.loadDefaultCAs = mTrustedCertificates.empty();
            mSession = std::make_unique<Poco::Net::HTTPSClientSession>(
                Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_CLIENT_USE, params));
        }
        else
        {
            mSession = std::make_unique<Poco::Net::HTTPClientSession>();
        }
        // A fresh session has neither the timeout nor keep-alive, so it is configured again.
        Configure(*mSession);
        mSecureSession = secure;
    }
    else if (mSession->getHost() == uri.getHost() && mSession->getPort() == uri.getPort())
    {
        // Nothing to change; returning here keeps the live connection for reuse.
        return;
    }
    else
    {
        // The open connection belongs to another host or port, so it is closed before the session
        // is retargeted below.
        mSession->reset();
    }
    mSession->setHost(uri.getHost());
    mSession->setPort(uri.getPort());
}

// Success means the body follows. A 416 answer may still succeed when the resource is already
// complete at the start offset.
void HttpClient::ProcessStatus(int status, const std::string& contentRange)
{
    switch (status)
    {
    // 200, 201, 202, 206 and 302 all count as success. Any status not listed fails with mResult
    // left at None.
    case Poco::Net::HTTPResponse::HTTP_OK:
    case Poco::Net::HTTPResponse::HTTP_CREATED:
    case Poco::Net::HTTPResponse::HTTP_ACCEPTED:
    case Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT:
    case Poco::Net::HTTPResponse::HTTP_FOUND:
        mSetupSucceeded = true;
        return;
    case Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE:
        break;
    default:
        mSetupSucceeded = false;
        return;
    }
    mSetupSucceeded = false;
    std::int64_t total = 0;
    try
    {
        if (!ParseContentRangeTotal(contentRange, total))
        {
            // Without a "/" (including a missing header) setup fails and the result stays None.
            return;
        }
    }
    catch (const std::logic_error&)
    {
        CSingleton<CLog>::getInstance()->buildLog(
            kCategory, ELogLevel::error, "Bad response header: Content-Range: ", contentRange);
        mResult = HttpResult::Failed;
        return;
    }
    mContentLength = total - mStartOffset;
    // The resource is already complete at the start offset.
    mSetupSucceeded = mContentLength == 0;
}

void HttpClient::UpdateProgress()
{
    // mPosition is the output's write position after the last chunk. Example: position 7500
    // against offset 5000 and length 5000 (total 10000) gives 0.75.
    const long total = GetTotalLenght();
    // An unknown or empty total gives no fraction to show.
    mProgress = total > 0 ? static_cast<double>(mPosition) / static_cast<double>(total) : 0.0;
}

long HttpClient::GetTotalLenght() const
{
    const std::int64_t length = mContentLength;
    // Example: offset 5000 and length 3000 give 8000. An unknown length of -1 gives -1, not 4999.
    return length < 0 ? -1L : static_cast<long>(mStartOffset + length);
}

void HttpClient::SetTrustedCertificates(const std::string& pemFile)
{
    mTrustedCertificates = pemFile;
    // The live secure session was built with the old CA settings. Replacing it and clearing
    // mSecureSession makes PointSessionAt build a new TLS session on the next https request.
    if (mSecureSession)
    {
        // The next secure request builds its session with the new trust.
        mResponseStream = nullptr;
        // The plain session is only a placeholder until the next request; the response stream
        // cleared above belonged to the destroyed session.
        mSession = std::make_unique<Poco::Net::HTTPClientSession>();
        Configure(*mSession);
        mSecureSession = false;
    }
}

// Called before each Read. When the transfer ends it sets mResult and drops the stream, so later
// calls return false without changing the result.
bool HttpClient::HasBytesToRead()
{
    if (mResponseStream == nullptr)
    {
        return false;
    }
    const std::int64_t length = mContentLength;
    const bool lengthKnown = length >= 0;
    // With a known length, reaching it completes the transfer even before eof, and the connection
    // stays reusable for keep-alive.
    if (lengthKnown && mBytesRead >= length)
    {
        mResult = HttpResult::Complete;
        mResponseStream = nullptr;
        return false;
    }
    if (mResponseStream->eof())
    {
        // A connection closed before the announced length is a broken
        // transfer, not a finished one.
        if (lengthKnown)
        {
            FinishBrokenTransfer();
            return false;
        }
        // Without a length, eof is the only end signal, so it means the body is complete.
        mResult = HttpResult::Complete;
        mResponseStream = nullptr;
        return false;
    }
    // good means none of eof, fail or bad is set, so another Read can proceed.
    if (mResponseStream->good())
    {
        return true;
    }
    // fail or bad without eof is a broken transfer.
    FinishBrokenTransfer();
    return false;
}

void HttpClient::FinishBrokenTransfer()
{
    mResponseStream = nullptr;
    // The unread rest of the body would be taken as the next response, so the connection is
    // dropped.
    mSession->reset();
    const long total = GetTotalLenght();
    // Incomplete when the total is unknown or the written position is short of it; Failed
    // otherwise. Example: total 8000 and position 6000 give Incomplete.
    mResult = total < 0 || mPosition < total ? HttpResult::Incomplete : HttpResult::Failed;
}

long HttpClient::Read(std::ostream& output)
{
    if (mResponseStream == nullptr)
    {
        return 0;
    }
    // A short read near the end sets fail and eof on the stream; gcount still reports the bytes
    // that did arrive, and HasBytesToRead judges the stream state afterwards.
    mResponseStream->read(mBuffer.data(), static_cast<std::streamsize>(mBuffer.size()));
    const std::streamsize count = mResponseStream->gcount();
    if (count > 0)
    {
        output.write(mBuffer.data(), count);
        // The position comes from the output stream, so a stream already holding the first offset
        // bytes reports absolute positions that match GetTotalLenght.
        mPosition = static_cast<std::int64_t>(output.tellp());
        UpdateProgress();
        // Counts only this response's bytes, which HasBytesToRead compares with mContentLength.
        mBytesRead += count;
    }
    // bad marks an unrecoverable stream error, so the connection is dropped; mResponseStream stays
    // set until HasBytesToRead clears it.
    if (mResponseStream->bad())
    {
        mSession->reset();
    }
    // 0 when nothing arrived, including when no response is open.
    return static_cast<long>(count);
}

} // namespace Kestrova::UpdateManager
