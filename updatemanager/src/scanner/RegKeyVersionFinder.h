#pragma once

#include "updatemanager/src/scanner/VersionFinder.h"

#include <string>

namespace Kestrova::UpdateManager
{

// A registry rule. This platform has no registry, so it never finds its
// product; the rule is kept so that definition files stay portable.
class RegKeyVersionFinder : public VersionFinder
{
public:
    // key is split at its last slash or backslash into the key path and the
    // key name; without either, both hold the whole key.
    RegKeyVersionFinder(const std::wstring& key, const std::wstring& valueName,
                        const std::wstring& qualifier);

    bool Get(std::string& version, bool& found) const override;

    const std::wstring& KeyPath() const { return mKeyPath; }
    const std::wstring& KeyName() const { return mKeyName; }
    const std::wstring& ValueName() const { return mValueName; }
    const std::wstring& Qualifier() const { return mQualifier; }

private:
    std::wstring mKeyPath;
    std::wstring mKeyName;
    std::wstring mValueName;
    std::wstring mQualifier;
    // Filled by a registry read on platforms that have one.
    std::wstring mRegistryValue;
};

} // namespace Kestrova::UpdateManager
