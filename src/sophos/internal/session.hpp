// What every call of one client shares: its configuration, its connections, its decoder and
// its login values. The client owns one; the module's functions take it, and the module's
// tests make their own.
#pragma once

#include "internal/decode.hpp"
#include "internal/login_state.hpp"
#include "internal/transport.hpp"
#include "sophos/client_config.hpp"

namespace sophos {

struct Session {
  explicit Session(ClientConfig configuration)
      : config(std::move(configuration)),
        transport(transport::SettingsFromEnvironment(config.timings.callTimeLimit, config.resolve)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const ClientConfig config;
  const transport::Transport transport;
  const Decoder decoder;
  // Replaced by every login, whichever call makes it; it guards itself.
  mutable LoginState login;
};

}  // namespace sophos
