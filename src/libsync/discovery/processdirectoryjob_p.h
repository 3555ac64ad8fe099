#pragma once

#include <QLatin1String>
#include <QString>

// Shared by the sibling sources of ProcessDirectoryJob only.
namespace TWC::ProcessDirectoryDetail {

// Marks the name of a copy the case-clash solver made.
inline constexpr QLatin1String caseClashMarker("(case clash from");

inline QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace TWC::ProcessDirectoryDetail
