// The parser of the metrics port's requests, with the server's limits: heads up to
// kHeaderLimit bytes, each field's name and value up to kFieldLimit bytes, bodies of any size
// read and thrown away (no handler looks at one). What it keeps of a head (the request line
// and the fields) is counted on the connection's meter, and a head the meter cannot hold
// throws OverBudget.
#pragma once

#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional.hpp>

#include "http/limits.hpp"
#include "internal/memory_budget.hpp"

namespace http {

struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }
  };
};

class RequestParser : public boost::beast::http::parser<true, DiscardBody, MeteredAllocator<char>> {
 public:
  // Without a meter nothing is counted.
  explicit RequestParser(Meter* meter = nullptr)
      : parser(std::piecewise_construct, std::make_tuple(), std::make_tuple(MeteredAllocator<char>(meter))) {
    header_limit(kHeaderLimit);
    // Bodies are thrown away as they arrive, so their size costs nothing. (An empty optional
    // would mean "no limit", but this Boost version compares it as a limit of zero.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

 private:
  // The fields of a head (and of a chunked body's trailer) are kept in Beast's field list,
  // which cannot hold a name or value past kFieldLimit bytes and throws on one. Such a field
  // is refused here as a head too large, before it reaches the list.
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    if (nameText.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    get().insert(name, nameText, value);
  }
};

}  // namespace http
