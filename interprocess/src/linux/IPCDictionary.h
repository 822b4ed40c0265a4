#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Kestrova::IPC
{

// A message of the local transport: named string and data values. The
// encoding keeps every byte of a value, zero bytes included.
class IPCDictionary
{
public:
    enum class Type : std::uint8_t
    {
        string = 's',
        data = 'd'
    };

    void SetString(const std::string& name, const std::string& value);
    void SetData(const std::string& name, const std::string& value);

    // Empty when the entry is missing or holds the other type.
    std::optional<std::string> GetString(const std::string& name) const;
    std::optional<std::string> GetData(const std::string& name) const;

    std::size_t Size() const { return mValues.size(); }

    // Big-endian count, then per entry: type byte, name length, name, value
    // length, value.
    std::string Encode() const;
    // False for any input that is not exactly one well-formed encoding.
    static bool Decode(const std::string& bytes, IPCDictionary& dictionary);

private:
    struct Value
    {
        Type type;
        std::string bytes;
    };

    std::optional<std::string> Get(const std::string& name, Type type) const;

    std::map<std::string, Value> mValues;
};

} // namespace Kestrova::IPC
