#pragma once
// What the launcher allows itself before it runs this program with more rights than its
// caller has.

#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace brimlo::runtime_service {

inline constexpr char kElevationEnvironmentVariable[] = "BRIMLO_RUNTIME_ELEVATION";
// By absolute path: a PATH lookup would let whoever controls PATH choose what gets elevated.
inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";

// The value of BRIMLO_RUNTIME_ELEVATION, or none. Never read by a program that was given
// rights by setuid or file capabilities.
std::optional<QString> elevationSwitch();

// The launcher's environment for the service: without the elevation switch, and, when the
// service runs elevated, without the profile override either.
QProcessEnvironment serviceEnvironment(bool elevated);

// True when the file at path, the directory holding it and every directory above belong to root
// and nobody else may write them (a sticky directory above may be open): only then may it run
// with root's rights.
bool isSafeToRunElevated(const QString &path);

} // namespace brimlo::runtime_service
