// A small pull reader for the XML descriptor of Agile encryption.
//
// Why not libxml2 or expat: the descriptor reaches us behind the four-byte Reserved field of the
// EncryptionInfo (40 00 00 00), so the reader must take arbitrary bytes, NUL included, as text outside
// markup, accept the XML declaration anywhere, and accept input that ends with elements still open. Both
// libraries refuse all three (a well-formedness error ends their parse; libxml2's recovery mode repairs
// the document instead of reporting), and both check every attribute list eagerly, while the lookup in
// agile.h must read a tag's attributes lazily, in order, and report only what it has read.
// What this reader does check: tags, comments, CDATA sections, processing instructions and document
// type declarations must be closed, an end tag must close the innermost open element, and an ampersand
// in text must begin a reference closed by ';'. Attribute lists are read only on lookup (agile.cpp).
//
// Every event is a view into the input; the reader keeps only the stack of open element names, so its
// memory is bounded by the input and every byte is looked at a bounded number of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace accessdb::crypto {

// A start tag or an empty-element tag, as the reader found it.
struct XmlTag {
  std::string_view name;             // the qualified name, prefix and colon included
  std::string_view attributes;       // the bytes after the name, up to '>' or '/>', unparsed
  std::size_t attributes_offset = 0;  // where `attributes` begins, counted from the tag's '<'
};

enum class XmlEventKind : std::uint8_t {
  Start,       // <name ...>
  Empty,       // <name .../>
  End,         // </name>
  Text,        // character data outside markup, any bytes
  CData,       // <![CDATA[...]]>
  Comment,     // <!--...-->
  Decl,        // <?xml ...?>
  PI,          // <?target ...?>
  DocType,     // <!DOCTYPE ...>
  GeneralRef,  // &name; in text
  Eof,         // the end of the input
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  XmlTag tag;  // Start and Empty only
};

// The reader's own description of a malformation.
struct XmlError {
  std::string text;
};

class XmlPullReader {
 public:
  // Skips a UTF-8 byte-order mark at the very start of the input.
  explicit XmlPullReader(std::string_view input);

  // The next event, or the error that stops the reading. After Eof or an error, Eof again.
  [[nodiscard]] std::variant<XmlEvent, XmlError> next();

 private:
  std::variant<XmlEvent, XmlError> markup();
  std::variant<XmlEvent, XmlError> reference();
  std::variant<XmlEvent, XmlError> end_tag();
  std::variant<XmlEvent, XmlError> start_tag();
  XmlError fail(std::string text);

  std::string_view in_;
  std::size_t pos_ = 0;
  bool done_ = false;
  std::vector<std::string_view> open_;  // names of the open elements, innermost last
};

// The bytes of a qualified name after its first colon (the whole name when it has none).
[[nodiscard]] std::string_view xml_local_name(std::string_view qualified);

}  // namespace accessdb::crypto
