/*
 * Serialises a dictionary of typed, named byte values into a length-prefixed, big-endian format
 * and parses it back. Encode walks the map in name order, so equal dictionaries always give equal
 * bytes. Decode reads through a Reader that checks each read against the bytes that are left. It
 * builds a separate dictionary and only replaces the caller's once the whole input has been used
 * up without error.
 */
#include "interprocess/src/linux/IPCDictionary.h"

namespace Kestrova::IPC
{

namespace
{

// Writes the low four bytes of length, most significant first; for example, 300 becomes 00 00 01
// 2C.
void AppendLength(std::string& out, std::size_t length)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
}

// Reads from a bounded input; every read checks what is left first.
class Reader
{
public:
    explicit Reader(const std::string& bytes) : mBytes(bytes) {}

    bool Byte(std::uint8_t& value)
    {
        if (mPosition >= mBytes.size())
        {
            return false;
        }
        value = static_cast<std::uint8_t>(mBytes[mPosition++]);
        return true;
    }

    // Builds the value from four bytes, big-endian; on a short input it returns false, and value
    // then holds only the bytes read so far.
    bool Length(std::uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            std::uint8_t byte = 0;
            if (!Byte(byte))
            {
                return false;
            }
            value = (value << 8) | byte;
        }
        return true;
    }

    bool Text(std::string& value)
    {
        std::uint32_t length = 0;
        // mPosition never exceeds the size, so the subtraction cannot wrap; a length of 10 with
        // only 6 bytes left fails here without reading past the end.
        if (!Length(length) || length > mBytes.size() - mPosition)
        {
            return false;
        }
        value.assign(mBytes, mPosition, length);
        mPosition += length;
        return true;
    }

    bool AtEnd() const { return mPosition == mBytes.size(); }

private:
    const std::string& mBytes;
    std::size_t mPosition = 0;
};

} // namespace

void IPCDictionary::SetString(const std::string& name, const std::string& value)
{
    mValues[name] = Value{Type::string, value};
}

void IPCDictionary::SetData(const std::string& name, const std::string& value)
{
    mValues[name] = Value{Type::data, value};
}

std::optional<std::string> IPCDictionary::GetString(const std::string& name) const
{
    return Get(name, Type::string);
}

std::optional<std::string> IPCDictionary::GetData(const std::string& name) const
{
    return Get(name, Type::data);
}

std::optional<std::string> IPCDictionary::Get(const std::string& name, Type type) const
{
    const auto found = mValues.find(name);
    if (found == mValues.end() || found->second.type != type)
    {
        return std::nullopt;
    }
    return found->second.bytes;
}

std::string IPCDictionary::Encode() const
{
    std::string out;
    AppendLength(out, mValues.size());
    // std::map iterates in name order, which fixes the order of the entries in the output.
    for (const auto& [name, value] : mValues)
    {
        out.push_back(static_cast<char>(value.type));
        AppendLength(out, name.size());
        out += name;
        AppendLength(out, value.bytes.size());
        out += value.bytes;
    }
    return out;
}

bool IPCDictionary::Decode(const std::string& bytes, IPCDictionary& dictionary)
{
    Reader reader(bytes);
    std::uint32_t count = 0;
    if (!reader.Length(count))
    {
        return false;
    }
    IPCDictionary decoded;
    // count comes straight from the input; each entry needs at least nine bytes, so an inflated
    // count ends in a failed read instead of a long loop.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint8_t type = 0;
        std::string name;
        std::string value;
        if (!reader.Byte(type) || !reader.Text(name) || !reader.Text(value) || name.empty())
        {
            return false;
        }
        if (type != static_cast<std::uint8_t>(Type::string) &&
            type != static_cast<std::uint8_t>(Type::data))
        {
            return false;
        }
        // A repeated name is rejected rather than overwritten, so each accepted encoding has
        // exactly one entry per name.
        const bool added =
            decoded.mValues.emplace(name, Value{static_cast<Type>(type), std::move(value)}).second;
        if (!added)
        {
            return false;
        }
    }
    // Bytes left over after the last entry make the whole input fail.
    if (!reader.AtEnd())
    {
        return false;
    }
    // dictionary is assigned only here, so on any failure it keeps its previous contents.
    dictionary = std::move(decoded);
    return true;
}

} // namespace Kestrova::IPC
