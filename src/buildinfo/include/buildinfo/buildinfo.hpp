// What the running binary is: its version, the source it was built from and the compiler.
#pragma once

#include <string>
#include <string_view>

namespace buildinfo {

// The exporter's version: the project's version in the build ("0.1.0").
std::string_view version();

// The source commit the binary was built from: the revision the build was given (an image
// build, whose sources carry no git history), or the checkout's commit as git saw it when the
// binary was built, with "-dirty" when tracked files differed from it; "unknown" when built
// outside a git checkout.
std::string_view revision();

// The compiler and its version ("gcc 12.2.0").
std::string_view compiler();

// "estate-exporter <version> (revision <revision>)".
std::string versionLine();

}  // namespace buildinfo
