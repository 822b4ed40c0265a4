/*
 * Pairs an error value with free-text details and maps each value to a fixed message; the static
 * ok stands for success.
 */
#include "interprocess/src/IPCErrorCode.h"

namespace Kestrova::IPC
{

const IPCErrorCode IPCErrorCode::ok{IPCErrorCodeEnum::kNoError};

IPCErrorCode::IPCErrorCode(IPCErrorCodeEnum value, const std::string& details)
    : mValue(value), mDetails(details)
{
}

std::string IPCErrorCode::GetErrorMessage() const
{
    // For kNoError the result is the details alone; kConnectionFailed's text ends in a space, so
    // the details read as a second sentence.
    return GetErrorMessage(mValue) + mDetails;
}

std::string IPCErrorCode::GetErrorMessage(IPCErrorCodeEnum value)
{
    switch (value)
    {
    case IPCErrorCodeEnum::kNoError:
        return std::string();
    case IPCErrorCodeEnum::kUnknownError:
        return "Unknown error.";
    case IPCErrorCodeEnum::kConnectionFailed:
        return "Connection to server process failed. ";
    case IPCErrorCodeEnum::kTimeout:
        return "Timeout while waiting for a reply.";
    case IPCErrorCodeEnum::kOperationInProgress:
        return "Another operation is in progress.";
    case IPCErrorCodeEnum::kNoMessageSent:
        return "Tried to receive a reply but not message was sent.";
    case IPCErrorCodeEnum::kMalformedMessage:
        return "The received message is malformed.";
    }
    // Reached only for a value outside the enum's named members.
    return std::string();
}

} // namespace Kestrova::IPC
