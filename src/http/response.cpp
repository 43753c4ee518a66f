/*
 * Builds HTTP answers, either as one complete error text or through a stream that a handler writes
 * to. The stream collects headers, status and body, and chooses the framing as late as it can: at
 * finish when the body fitted the buffer, or in the write that overflows it. Once the head is
 * sent, headers and status are fixed. A failed send marks the client as gone, and nothing more is
 * sent after that.
 */
#include "internal/response.hpp"

#include <ctime>

#include "text/ascii.hpp"
#include "text/token.hpp"

namespace http {
namespace {

bool isFramingHeader(std::string_view name) {
  return text::sameIgnoringCase(name, "Content-Length") ||
         text::sameIgnoringCase(name, "Transfer-Encoding") || text::sameIgnoringCase(name, "Connection");
}

// A value never ends the header line early: line breaks inside it become blanks.
std::string safeValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string httpDate() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Chunk sizes are written in hexadecimal: 4097 gives "1001". The loop runs at least once, so 0
// gives "0".
std::string hex(size_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace

std::string statusLine(int status) {
  std::string_view reason = reasonPhrase(status);
  std::string line = "HTTP/1.1 " + std::to_string(status) + " ";
  // A code without a known phrase still gets a text: 299 gives "HTTP/1.1 299 status code 299".
  if (reason.empty()) return line + "status code " + std::to_string(status);
  return line + std::string(reason);
}

std::string plainErrorAnswer(int status, const std::vector<std::pair<std::string, std::string>>& extraHeaders,
                             std::string_view body) {
  // The text is made first because its size goes into the head: for 400 it is "400 Bad Request",
  // with Content-Length 15.
  std::string text =
      body.empty() ? std::to_string(status) + " " + std::string(reasonPhrase(status)) : std::string(body);
  std::string answer =
      statusLine(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  for (const auto& [name, value] : extraHeaders) answer += name + ": " + value + "\r\n";
  return answer + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

ResponseStream::ResponseStream(SendFunction send, unsigned version, bool keepAlive, bool headRequest)
    : send_(std::move(send)), version_(version), keepAlive_(keepAlive), headRequest_(headRequest) {}

// Setting a name again replaces its value in place, whatever the case of its letters. Calls after
// the head has gone, and names that are not tokens, are ignored.
void ResponseStream::setHeader(std::string_view name, std::string_view value) {
  if (headSent_ || isFramingHeader(name) || !text::isToken(name)) return;
  for (auto& [key, existing] : headers_) {
    if (text::sameIgnoringCase(key, name)) {
      existing = safeValue(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), safeValue(value));
}

void ResponseStream::writeHeader(int status) {
  // The first status wins. A write before any writeHeader settles it at 200.
  if (status_ != 0 || headSent_) return;
  // A code that cannot be written as three digits is the handler's fault.
  status_ = (status >= 100 && status <= 999) ? status : 500;
}

// Answers with these codes have no body by the HTTP rules, so write drops the bytes and finish
// sends the head alone.
bool ResponseStream::bodyAllowed() const { return !(status_ / 100 == 1 || status_ == 204 || status_ == 304); }

// Needs status_ set, and untilClose_ decided beforehand, since that flag picks the Connection
// header.
std::string ResponseStream::head(bool withLength, size_t length, bool chunked) {
  std::string text = statusLine(status_) + "\r\n";
  bool hasDate = false;
  for (const auto& [name, value] : headers_) {
    text += name + ": " + value + "\r\n";
    hasDate = hasDate || text::sameIgnoringCase(name, "Date");
  }
  if (!hasDate) text += "Date: " + httpDate() + "\r\n";
  if (withLength) text += "Content-Length: " + std::to_string(length) + "\r\n";
  if (chunked) text += "Transfer-Encoding: chunked\r\n";
  bool closing = !keepAlive_ || untilClose_;
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so only the departure from
  // each default is spelled out.
  if (closing && version_ >= 11) text += "Connection: close\r\n";
  if (!closing && version_ < 11) text += "Connection: keep-alive\r\n";
  text += "\r\n";
  return text;
}

bool ResponseStream::send(std::string_view bytes) {
  if (gone_) return false;
  if (!send_(bytes)) gone_ = true;
  return !gone_;
}

bool ResponseStream::flushChunk() {
  // An empty chunk must not go out: its size 0 would tell the client that the body has ended.
  if (buffer_.empty()) return !gone_;
  bool sent = chunked_ ? send(hex(buffer_.size()) + "\r\n" + buffer_ + "\r\n") : send(buffer_);
  buffer_.clear();
  return sent;
}

bool ResponseStream::write(std::string_view bytes) {
  if (gone_) return false;
  if (status_ == 0) status_ = 200;
  if (headRequest_) {
    // A HEAD answer carries no body; the bytes are only counted, so that finish can state the
    // length.
    headBodyBytes_ += bytes.size();
    return true;
  }
  if (!bodyAllowed()) return true;
  buffer_.append(bytes);
  // Exactly 4096 bytes are still held; one more sends them. After the head has gone, later writes
  // gather in the same way, each overflow making one chunk.
  if (buffer_.size() <= kBufferLimit) return true;
  if (!headSent_) {
    // Too much to hold: the head goes now, without a length, and the body follows.
    if (version_ >= 11) {
      chunked_ = true;
    } else {
      untilClose_ = true;
    }
    headSent_ = true;
    std::string first = head(false, 0, chunked_);
    first += chunked_ ? hex(buffer_.size()) + "\r\n" + buffer_ + "\r\n" : buffer_;
    buffer_.clear();
    return send(first);
  }
  return flushChunk();
}

// Called once, after the last write. It sends what is still buffered and, for a chunked answer,
// the end mark without which the client would go on waiting.
bool ResponseStream::finish() {
  if (gone_) return false;
  if (status_ == 0) status_ = 200;
  if (!headSent_) {
    headSent_ = true;
    // If the handler wrote nothing, the length is left out rather than given as 0.
    if (headRequest_) return send(head(headBodyBytes_ > 0, headBodyBytes_, false));
    if (!bodyAllowed()) return send(head(false, 0, false));
    return send(head(true, buffer_.size(), false) + buffer_);
  }
  // Here the body ends when the connection closes, so no end mark is sent; keepsConnection is
  // false by then.
  if (!chunked_) return flushChunk();
  // The last data and the end mark go in one send: "abc" left in the buffer becomes
  // "3\r\nabc\r\n0\r\n\r\n".
  std::string last = buffer_.empty() ? "" : hex(buffer_.size()) + "\r\n" + buffer_ + "\r\n";
  buffer_.clear();
  return send(last + "0\r\n\r\n");
}

}  // namespace http
