#include "sophos/decode.hpp"

namespace sophos {

// Placeholder until the decoder lands: every body is refused, so no caller can mistake it
// for a working decoder.
static std::string notYet() { return "JSON decoding is not implemented yet"; }

std::string Decode(std::string_view, resultGetTenants& out) { return out = {}, notYet(); }
std::string Decode(std::string_view, resultGetFirewalls& out) { return out = {}, notYet(); }
std::string Decode(std::string_view, resultGetEndpoints& out) { return out = {}, notYet(); }
std::string Decode(std::string_view, returnLogin& out) { return out = {}, notYet(); }
std::string Decode(std::string_view, returnWhoami& out) { return out = {}, notYet(); }

}  // namespace sophos
