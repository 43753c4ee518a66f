#include "buildinfo/buildinfo.hpp"

// Written at every build by revision.cmake, and rewritten only when the revision changes, so
// that only this file is compiled again then.
#include "revision.hpp"

#ifndef ESTATE_VERSION
#error "ESTATE_VERSION: the project's version, defined by the build"
#endif

namespace buildinfo {
namespace {

#define ESTATE_TEXT(x) #x
#define ESTATE_NUMBER(x) ESTATE_TEXT(x)

constexpr std::string_view kCompiler =
#if defined(__clang__)
    "clang " __clang_version__;
#elif defined(__GNUC__)
    "gcc " ESTATE_NUMBER(__GNUC__) "." ESTATE_NUMBER(__GNUC_MINOR__) "." ESTATE_NUMBER(__GNUC_PATCHLEVEL__);
#else
    "unknown";
#endif

}  // namespace

std::string_view version() { return ESTATE_VERSION; }

std::string_view revision() { return ESTATE_REVISION_TEXT; }

std::string_view compiler() { return kCompiler; }

std::string versionLine() {
  return "estate-exporter " + std::string(version()) + " (revision " + std::string(revision()) + ")";
}

}  // namespace buildinfo
