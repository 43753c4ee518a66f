// What one connection is served with, as the web configuration file says (internal to the
// server). Built whole by each (re)load and never changed, so connections share it freely.
#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "internal/basic_auth.hpp"
#include "internal/web_config_file.hpp"

namespace http {

struct Protection {
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  std::shared_ptr<const BasicAuth> users;          // null: no password asked
  HeaderList headers;                              // added to every answer
};

}  // namespace http
