/*
 * Turns a byte view into XML events, one per call to next. next looks at the byte at pos_ and
 * hands off to markup, to reference, or to a run of text. markup in turn hands off to end_tag or
 * start_tag, or handles processing instructions, comments, CDATA and DOCTYPE itself. Every path
 * moves pos_ past what it consumed and returns an event whose tag views point into the input.
 * Start tags push their name on open_, and end tags must match and pop the innermost one. Every
 * error goes through fail, which sets done_, so every later call to next gives Eof.
 */
#include "accessdb/crypto/xml_reader.h"

#include <utility>

namespace accessdb::crypto {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only the bytes of `s` are upper-cased, so `prefix` must already be upper-case ASCII; "<!doctype"
// then matches "<!DOCTYPE".
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;  // prefix is upper case
  }
  return true;
}

// Offsets in error texts count from the start of the whole input, a skipped byte-order mark
// included.
std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }

}  // namespace

// Only the first colon splits: "a:b:c" gives "b:c", ":x" gives "x".
std::string_view xml_local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

XmlPullReader::XmlPullReader(std::string_view input) : in_(input) {
  // pos_ starts past the mark rather than slicing it off, so every reported offset stays an offset
  // into the original input.
  if (in_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Setting done_ makes every later next return Eof instead of resuming inside the malformed
// construct.
XmlError XmlPullReader::fail(std::string text) {
  done_ = true;
  return XmlError{std::move(text)};
}

std::variant<XmlEvent, XmlError> XmlPullReader::next() {
  // Input that ends with elements still open is not an error here: open_ is simply left unchecked.
  if (done_ || pos_ >= in_.size()) {
    done_ = true;
    return XmlEvent{};
  }
  if (in_[pos_] == '<') return markup();
  if (in_[pos_] == '&') return reference();
  // The run is never empty, because the byte at pos_ is neither '<' nor '&'. It may hold any
  // bytes, NUL included, and the event carries no view of it.
  std::size_t end = pos_;
  while (end < in_.size() && in_[end] != '<' && in_[end] != '&') ++end;
  pos_ = end;
  return XmlEvent{XmlEventKind::Text, {}};
}

// '&' in text: a reference that must be closed by ';' before the next markup or ampersand.
std::variant<XmlEvent, XmlError> XmlPullReader::reference() {
  const std::size_t start = pos_;
  std::size_t i = start + 1;
  while (i < in_.size() && in_[i] != ';' && in_[i] != '<' && in_[i] != '&') ++i;
  if (i == in_.size() || in_[i] != ';') return fail("reference not closed by ';'" + at(start));
  pos_ = i + 1;
  return XmlEvent{XmlEventKind::GeneralRef, {}};
}

std::variant<XmlEvent, XmlError> XmlPullReader::markup() {
  const std::size_t start = pos_;
  const std::string_view rest = in_.substr(start);
  if (rest.size() < 2) return fail("unclosed tag" + at(start));
  switch (rest[1]) {
    case '/':
      return end_tag();
    case '?': {
      const std::size_t close = rest.find("?>", 2);
      if (close == std::string_view::npos) return fail("unclosed processing instruction" + at(start));
      const std::string_view body = rest.substr(2, close - 2);
      pos_ = start + close + 2;
      // A case-sensitive "xml" followed by the end or by whitespace: "<?xml version='1.0'?>" is
      // Decl, "<?xml-stylesheet ...?>" is PI.
      const bool decl = body.substr(0, 3) == "xml" && (body.size() == 3 || is_xml_space(body[3]));
      return XmlEvent{decl ? XmlEventKind::Decl : XmlEventKind::PI, {}};
    }
    case '!': {
      if (rest.substr(0, 4) == "<!--") {
        // Searching from offset 4 keeps the opening dashes from closing the comment: "<!-->" is
        // unclosed, "<!---->" closes.
        const std::size_t close = rest.find("-->", 4);
        if (close == std::string_view::npos) return fail("unclosed comment" + at(start));
        pos_ = start + close + 3;
        return XmlEvent{XmlEventKind::Comment, {}};
      }
      if (rest.substr(0, 9) == "<![CDATA[") {
        const std::size_t close = rest.find("]]>", 9);
        if (close == std::string_view::npos) return fail("unclosed CDATA section" + at(start));
        pos_ = start + close + 3;
        return XmlEvent{XmlEventKind::CData, {}};
      }
      if (starts_with_ascii_nocase(rest, "<!DOCTYPE")) {
        // The internal subset may hold declarations of its own: count the angle brackets.
        std::size_t depth = 1;
        // For "<!DOCTYPE r [<!ELEMENT r ANY>]>", depth goes from 1 to 2 at the inner '<', back to
        // 1 at its '>', and to 0 at the last '>'.
        for (std::size_t i = 9; i < rest.size(); ++i) {
          if (rest[i] == '<') {
            ++depth;
          } else if (rest[i] == '>' && --depth == 0) {
            pos_ = start + i + 1;
            return XmlEvent{XmlEventKind::DocType, {}};
          }
        }
        return fail("unclosed document type declaration" + at(start));
      }
      return fail("unknown markup after '<!'" + at(start));
    }
    default:
      return start_tag();
  }
}

std::variant<XmlEvent, XmlError> XmlPullReader::end_tag() {
  const std::size_t start = pos_;
  // Leading whitespace stays in the name, so "</ a>" does not match "a"; the comparison is exact
  // on the qualified name.
  const std::size_t close = in_.find('>', start + 2);
  if (close == std::string_view::npos) return fail("unclosed end tag" + at(start));
  std::string_view name = in_.substr(start + 2, close - start - 2);
  while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
  if (open_.empty()) return fail("end tag with no open element" + at(start));
  if (name != open_.back()) return fail("end tag does not match the open element" + at(start));
  open_.pop_back();
  pos_ = close + 1;
  return XmlEvent{XmlEventKind::End, {}};
}

std::variant<XmlEvent, XmlError> XmlPullReader::start_tag() {
  const std::size_t start = pos_;
  // The tag ends at the first '>' outside a quoted attribute value.
  char quote = 0;
  // A '>' inside a quoted value does not end the tag: <a b="x>y"> closes at its final '>'. An
  // unterminated quote runs to the end and fails as an unclosed tag.
  std::size_t close = start + 1;
  for (; close < in_.size(); ++close) {
    const char c = in_[close];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (close == in_.size()) return fail("unclosed tag" + at(start));

  std::string_view content = in_.substr(start + 1, close - start - 1);
  // "<a/>" gives content "a/", an Empty event named "a". Both "<>" and "< a>" leave no name and
  // fail.
  const bool empty = !content.empty() && content.back() == '/';
  if (empty) content.remove_suffix(1);
  std::size_t name_len = 0;
  while (name_len < content.size() && !is_xml_space(content[name_len])) ++name_len;
  if (name_len == 0) return fail("tag without a name" + at(start));

  // For "<ab x='1'>", name is "ab" and attributes is " x='1'" at offset 3 from the '<'.
  XmlTag tag{content.substr(0, name_len), content.substr(name_len), 1 + name_len};
  // An empty-element tag pushes nothing, so no End event follows it.
  if (!empty) open_.push_back(tag.name);
  pos_ = close + 1;
  return XmlEvent{empty ? XmlEventKind::Empty : XmlEventKind::Start, tag};
}

}  // namespace accessdb::crypto
