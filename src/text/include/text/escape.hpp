// Writing a text inside a quoted form: a JSON string, a log line's quoted value, the help
// text and label values of the metrics page, a protobuf text string. Every form escapes with a
// backslash, and they differ only in which bytes they escape and how, so one writer follows an
// EscapeStyle that says so:
//   - a few bytes written as a backslash and one letter ('\n' as "\n", '"' as "\"");
//   - the other control bytes (below 0x20, and DEL where the style says) kept, or written as
//     "\xNN", "\u00NN" or an octal "\NNN";
//   - bytes from 0x80 on kept as they are, or only where they form well-formed UTF-8, each
//     other such byte then becoming U+FFFD or written as the control bytes are.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "text/utf8.hpp"

namespace text {

// How control bytes without a letter of their own are written.
enum class ControlForm {
  Kept,     // as they are
  Hex,      // "\x1b" (lower-case hex digits)
  Unicode,  // "\u001b" (JSON)
  Octal,    // "\033"
};

// How bytes from 0x80 on are written.
enum class NonAsciiForm {
  Kept,               // as they are, whether or not they form UTF-8
  Utf8OrReplacement,  // well-formed UTF-8 kept; every other byte becomes U+FFFD
  Utf8OrControlForm,  // well-formed UTF-8 kept; every other byte written as a control byte
};

class EscapeStyle {
 public:
  // `letters` pairs each byte written as a backslash and a letter with that letter:
  // {'\n', 'n'}, {'"', '"'}.
  constexpr EscapeStyle(std::initializer_list<std::pair<char, char>> letters, ControlForm controls,
                        bool deleteIsControl, NonAsciiForm nonAscii)
      : controls_(controls), deleteIsControl_(deleteIsControl), nonAscii_(nonAscii) {
    for (const auto& [byte, letter] : letters) letters_[static_cast<unsigned char>(byte)] = letter;
  }

  // The letter that follows the backslash for an ASCII byte written so; 0 when none does.
  constexpr char letter(unsigned char byte) const { return byte < 0x80 ? letters_[byte] : 0; }
  // Whether an ASCII byte without a letter is written in the control form.
  constexpr bool isControl(unsigned char byte) const {
    return controls_ != ControlForm::Kept && (byte < 0x20 || (byte == 0x7f && deleteIsControl_));
  }
  constexpr ControlForm controls() const { return controls_; }
  constexpr NonAsciiForm nonAscii() const { return nonAscii_; }

 private:
  std::array<char, 0x80> letters_{};
  ControlForm controls_;
  bool deleteIsControl_;
  NonAsciiForm nonAscii_;
};

// A JSON string's contents: the quote, the backslash and the control bytes escaped, the
// replacement character for every byte that is not UTF-8. Any bytes give valid JSON in valid
// UTF-8, on one line.
inline constexpr EscapeStyle kJsonString{
    {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\b', 'b'}, {'\f', 'f'}},
    ControlForm::Unicode,
    false,
    NonAsciiForm::Utf8OrReplacement};

// A value quoted in a log line: the quote, the backslash, line feed, carriage return and tab
// by letter, the other control bytes and DEL in hex, every other byte as it is.
inline constexpr EscapeStyle kQuotedBytes{{{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}},
                                          ControlForm::Hex,
                                          true,
                                          NonAsciiForm::Kept};

// A name quoted in an error message: as kQuotedBytes, with bell, backspace, form feed and
// vertical tab by letter too, and every byte that is not part of well-formed UTF-8 in hex.
inline constexpr EscapeStyle kQuotedText{{{'"', '"'},
                                          {'\\', '\\'},
                                          {'\a', 'a'},
                                          {'\b', 'b'},
                                          {'\f', 'f'},
                                          {'\n', 'n'},
                                          {'\r', 'r'},
                                          {'\t', 't'},
                                          {'\v', 'v'}},
                                         ControlForm::Hex,
                                         true,
                                         NonAsciiForm::Utf8OrControlForm};

// A string of the protobuf text format: as kQuotedBytes, the other control bytes and DEL in
// octal.
inline constexpr EscapeStyle kProtoTextString{
    {{'"', '"'}, {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}},
    ControlForm::Octal,
    true,
    NonAsciiForm::Kept};

// The help text of a metric on the text page: only the backslash and the line feed escaped.
inline constexpr EscapeStyle kExpositionHelp{
    {{'\\', '\\'}, {'\n', 'n'}}, ControlForm::Kept, false, NonAsciiForm::Kept};

// A label value on the text page: the help text's escapes and the quote.
inline constexpr EscapeStyle kExpositionLabelValue{
    {{'\\', '\\'}, {'\n', 'n'}, {'"', '"'}}, ControlForm::Kept, false, NonAsciiForm::Kept};

namespace detail {

// Writes `byte` in the control form of `style` through `put`.
template <class Put>
constexpr void putControl(Put& put, unsigned char byte, ControlForm form) {
  constexpr char kHex[] = "0123456789abcdef";
  switch (form) {
    case ControlForm::Kept: {
      const char kept[1] = {static_cast<char>(byte)};
      put(std::string_view(kept, 1));
      return;
    }
    case ControlForm::Hex: {
      const char hex[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      put(std::string_view(hex, 4));
      return;
    }
    case ControlForm::Unicode: {
      const char unicode[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
      put(std::string_view(unicode, 6));
      return;
    }
    case ControlForm::Octal: {
      const char octal[4] = {'\\', static_cast<char>('0' + (byte >> 6)),
                             static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
      put(std::string_view(octal, 4));
      return;
    }
  }
}

// How many bytes from the start of `text` are written as they are: 0 when its first byte
// needs its escape (or is not part of UTF-8 the style keeps).
constexpr std::size_t keptPrefix(std::string_view text, const EscapeStyle& style) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (style.letter(byte) != 0 || style.isControl(byte)) break;
      ++at;
    } else if (style.nonAscii() == NonAsciiForm::Kept) {
      ++at;
    } else {
      const std::size_t length = decodeUtf8(text.substr(at)).length;
      if (length == 0) break;
      at += length;
    }
  }
  return at;
}

}  // namespace detail

// Hands the escaped form of `text` (without quotes around it) to `put`, one piece at a time
// as std::string_view: runs of bytes kept as they are, and each escape.
template <class Put>
constexpr void escape(std::string_view text, const EscapeStyle& style, Put&& put) {
  while (!text.empty()) {
    const std::size_t kept = detail::keptPrefix(text, style);
    if (kept > 0) {
      put(text.substr(0, kept));
      text.remove_prefix(kept);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    if (const char letter = style.letter(byte); letter != 0) {
      const char pair[2] = {'\\', letter};
      put(std::string_view(pair, 2));
    } else if (byte >= 0x80 && style.nonAscii() == NonAsciiForm::Utf8OrReplacement) {
      put(std::string_view("\xef\xbf\xbd"));  // U+FFFD, the replacement character
    } else {
      // A control byte, or a byte that is not UTF-8 written as one (in hex when the style keeps
      // its control bytes).
      detail::putControl(put, byte,
                         style.controls() == ControlForm::Kept ? ControlForm::Hex : style.controls());
    }
  }
}

// Appends the escaped form of `text` to `out`.
inline void appendEscaped(std::string& out, std::string_view text, const EscapeStyle& style) {
  escape(text, style, [&out](std::string_view piece) { out.append(piece); });
}

// Appends `text` to `out` in double quotes, escaped.
inline void appendQuoted(std::string& out, std::string_view text, const EscapeStyle& style) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  appendEscaped(out, text, style);
  out += '"';
}

// `text` in double quotes, escaped.
inline std::string quoted(std::string_view text, const EscapeStyle& style) {
  std::string out;
  appendQuoted(out, text, style);
  return out;
}

}  // namespace text
