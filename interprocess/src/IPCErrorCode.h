#pragma once

#include <cstdint>
#include <string>

namespace Kestrova::IPC
{

enum class IPCErrorCodeEnum : std::int32_t
{
    kNoError = 0,
    kUnknownError = 1,
    kConnectionFailed = 2,
    kTimeout = 3,
    kOperationInProgress = 4,
    kNoMessageSent = 5,
    kMalformedMessage = 6
};

// Outcome of a messaging operation. Converts to true on error, so callers
// can write `if (auto error = client.Send(...))`.
class IPCErrorCode
{
public:
    IPCErrorCode(IPCErrorCodeEnum value = IPCErrorCodeEnum::kNoError,
                 const std::string& details = std::string());
    virtual ~IPCErrorCode() = default;

    IPCErrorCode(const IPCErrorCode&) = default;
    IPCErrorCode& operator=(const IPCErrorCode&) = default;

    explicit operator bool() const { return mValue != IPCErrorCodeEnum::kNoError; }

    // Codes are equal when their values are; details do not take part.
    bool operator==(const IPCErrorCode& other) const { return mValue == other.mValue; }
    bool operator!=(const IPCErrorCode& other) const { return !(*this == other); }

    IPCErrorCodeEnum GetValue() const { return mValue; }
    const std::string& GetDetails() const { return mDetails; }

    // The value's text followed by the details.
    std::string GetErrorMessage() const;

    // The value's text alone; empty for kNoError and for unknown values.
    static std::string GetErrorMessage(IPCErrorCodeEnum value);

    static const IPCErrorCode ok;

private:
    IPCErrorCodeEnum mValue;
    std::string mDetails;
};

} // namespace Kestrova::IPC
