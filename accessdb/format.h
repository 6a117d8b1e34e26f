// The Access (Jet 3 / Jet 4 / ACE) on-disk format, written down once. Every multi-byte integer of the
// format is little-endian. Offsets are from the start of the structure named in each group.
#pragma once

#include <cstddef>
#include <cstdint>

namespace accessdb::format {

// ---- File header (page 0) ----
constexpr std::size_t kHeaderProbeLength = 21;      // bytes 0..20: enough to read the version byte
constexpr std::size_t kVersionOffset = 20;          // u8 format version: 0 Jet3, 1 Jet4, 2..6 ACE
constexpr std::uint8_t kVersionJet3 = 0;
constexpr std::uint8_t kVersionJet4 = 1;
constexpr std::uint8_t kVersionAce12 = 2;           // first version that may carry an EncryptionInfo
constexpr std::uint8_t kVersionMax = 6;             // ACE17 (Access 2019 / 2021)
constexpr std::uint32_t kJet3PageSize = 2048;
constexpr std::uint32_t kJet4PageSize = 4096;

// The scrambled header region: RC4 with a fixed key over bytes 24..149 (Jet3) or 24..151 (others).
constexpr std::size_t kHeaderScrambleStart = 24;
constexpr std::size_t kJet3HeaderScrambleLength = 126;
constexpr std::size_t kJet4HeaderScrambleLength = 128;
constexpr std::uint8_t kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};  // u32 0x6B39DAC7 stored LE

// Fields inside the scrambled region, read after unscrambling.
constexpr std::size_t kJet3SortOrderOffset = 58;    // u16 LCID, Jet3 default sort order
constexpr std::size_t kCodePageOffset = 60;         // u16 code page of Jet3 text
constexpr std::size_t kDatabaseKeyOffset = 62;      // u32 database key: 0 = pages stored plain
constexpr std::size_t kJet4SortOrderOffset = 110;   // u16 LCID + u16, Jet4/ACE default sort order

// ---- Page types (byte 0 of a page) ----
constexpr std::uint8_t kPageTypeHeader = 0x00;
constexpr std::uint8_t kPageTypeData = 0x01;        // table rows, long-value rows, usage-map rows
constexpr std::uint8_t kPageTypeTableDef = 0x02;    // table definition, first page and continuations
constexpr std::uint8_t kPageTypeUsageBitmap = 0x05; // bitmap page of a type-1 usage map

// ---- Data page ----
constexpr std::size_t kDataOwnerOffset = 4;         // u32 page of the owning definition; "LVAL" on long-value pages
constexpr std::size_t kJet3RowCountOffset = 8;      // u16 row count; u16 row-offset entries follow
constexpr std::size_t kJet4RowCountOffset = 12;
constexpr std::uint16_t kRowOffsetMask = 0x1FFF;    // low 13 bits of an entry: the row's start
constexpr std::uint16_t kRowFlagOverflow = 0x4000;  // a slot the row reader passes over
constexpr std::uint16_t kRowFlagLookup = 0x8000;

// ---- Table definition pages ----
constexpr std::size_t kTdefNextPageOffset = 4;      // u32 next definition page of the chain, 0 = last
constexpr std::size_t kTdefPageHeaderLength = 8;    // dropped from continuation pages when joining
constexpr std::size_t kTdefLengthOffset = 8;        // u32 length of the whole definition

// Definition header fields (offsets in the joined definition).
struct TdefLayout {
  std::size_t row_count;         // u32 rows in the table
  std::size_t table_type;        // u8 'N' user, 'S' system
  std::size_t max_cols;          // u16 most columns a row may carry
  std::size_t var_cols;          // u16 variable-column slots
  std::size_t num_cols;          // u16 column entries that follow
  std::size_t num_idx;           // u32 logical indexes
  std::size_t num_real_idx;      // u32 physical indexes
  std::size_t used_pages_map;    // u32 RowPointer of the table's usage-map row
  std::size_t free_pages_map;    // u32 RowPointer of the free-space map
  std::size_t header_end;        // first byte after the header: the real-index entries
  std::size_t real_index_entry;  // bytes per real-index entry (skipped)
  std::size_t column_entry;      // bytes per column entry
  std::size_t name_length_size;  // width of a column name's length field (bytes of the name follow)
};
constexpr TdefLayout kJet3Tdef{
    .row_count = 12,
    .table_type = 20,
    .max_cols = 21,
    .var_cols = 23,
    .num_cols = 25,
    .num_idx = 27,
    .num_real_idx = 31,
    .used_pages_map = 35,
    .free_pages_map = 39,
    .header_end = 43,
    .real_index_entry = 8,
    .column_entry = 18,
    .name_length_size = 1,
};
constexpr TdefLayout kJet4Tdef{
    .row_count = 16,
    .table_type = 40,
    .max_cols = 41,
    .var_cols = 43,
    .num_cols = 45,
    .num_idx = 47,
    .num_real_idx = 51,
    .used_pages_map = 55,
    .free_pages_map = 59,
    .header_end = 63,
    .real_index_entry = 12,
    .column_entry = 25,
    .name_length_size = 2,
};

// Column entry fields (offsets inside one entry).
struct ColumnLayout {
  std::size_t type;          // u8 type code
  std::size_t number;        // u16 null-mask bit
  std::size_t var_index;     // u16 entry in the variable-offset table
  std::size_t precision;     // u8 (Numeric total digits in Jet4)
  std::size_t scale;         // u8 (Numeric digits after the point in Jet4)
  std::size_t flags;         // u8 column flags
  std::size_t fixed_offset;  // u16 data position after the row's column count
  std::size_t length;        // u16 declared width
};
constexpr ColumnLayout kJet3Column{
    .type = 0,
    .number = 1,
    .var_index = 3,
    .precision = 9,
    .scale = 10,
    .flags = 13,
    .fixed_offset = 14,
    .length = 16,
};
constexpr ColumnLayout kJet4Column{
    .type = 0,
    .number = 5,
    .var_index = 7,
    .precision = 11,
    .scale = 12,
    .flags = 15,
    .fixed_offset = 21,
    .length = 23,
};
constexpr std::size_t kJet4ColumnTagOffset = 1;     // u32 structure tag 1625 in a Jet4 column entry
constexpr std::uint32_t kJet4StructureTag = 1625;
constexpr std::uint8_t kColumnFlagFixed = 0x01;

// What every table that Access writes meets: a definition that breaks one of these is damaged.
constexpr std::uint64_t kMaxColumns = 255;          // columns in one table
constexpr std::uint64_t kMaxNameCharacters = 64;    // characters (UTF-16 units in Jet4) of a column name

// Column type codes (entry byte 0).
constexpr std::uint8_t kTypeBoolean = 0x01;
constexpr std::uint8_t kTypeByte = 0x02;
constexpr std::uint8_t kTypeInteger = 0x03;
constexpr std::uint8_t kTypeLong = 0x04;
constexpr std::uint8_t kTypeMoney = 0x05;
constexpr std::uint8_t kTypeSingle = 0x06;
constexpr std::uint8_t kTypeDouble = 0x07;
constexpr std::uint8_t kTypeDateTime = 0x08;
constexpr std::uint8_t kTypeBinary = 0x09;
constexpr std::uint8_t kTypeText = 0x0A;
constexpr std::uint8_t kTypeOle = 0x0B;
constexpr std::uint8_t kTypeMemo = 0x0C;
constexpr std::uint8_t kTypeGuid = 0x0F;
constexpr std::uint8_t kTypeNumeric = 0x10;
constexpr std::uint8_t kTypeBigBinary = 0x11;       // fixed binary > 255 bytes: read as Unknown
constexpr std::uint8_t kTypeComplex = 0x12;
constexpr std::uint8_t kTypeBigInt = 0x13;
constexpr std::uint8_t kTypeDateTimeExtended = 0x14;

// ---- Usage maps ----
constexpr std::uint8_t kMapTypeInline = 0x00;       // u8 0, u32 start page, bitmap to the row's end
constexpr std::uint8_t kMapTypePages = 0x01;        // u8 1, u32 bitmap page numbers to the row's end
constexpr std::size_t kInlineMapStartOffset = 1;
constexpr std::size_t kInlineMapBitmapOffset = 5;
constexpr std::size_t kPageMapFirstPointer = 1;
constexpr std::size_t kUsageBitmapOffset = 4;       // bitmap page: 05 01 00 00, then the bitmap

// ---- Catalog ----
constexpr std::uint32_t kCatalogPage = 2;           // MSysObjects' definition
constexpr std::int32_t kObjectTypeTable = 1;        // local table (system tables included)
constexpr std::uint32_t kObjectIdPageMask = 0x00FFFFFF;

}  // namespace accessdb::format
