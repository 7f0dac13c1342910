// Parts read through a small window: whatever falls across a refill (a tag,
// an attribute value, a text with entities, CDATA, a comment, a plain row),
// the cells, merges and errors are those of a read all at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "utilx/testing/matchers.h"
#include "xlsx/archive.h"
#include "xlsx/fixture_zip.h"
#include "xlsx/sheet_data.h"

namespace xlsx::detail {
namespace {

// The result of one read in a form that can be compared. The texts are copies, so it stays valid
// after the parsed data is gone. After a failure the lists are empty and err tells what went
// wrong.
struct Outcome {
  std::vector<std::tuple<int, int, std::string>> cells;
  std::vector<std::string> merges;  // range = value
  std::vector<std::string> items;   // shared strings
  std::string err;                  // the failure's text, "" when none
  utilx::Error errValue;

  // errValue is left out, as the kind of error is checked once on the whole read. Comparing err
  // means that an error's text must not vary with the window, for instance by naming an offset
  // into it.
  bool operator==(const Outcome& o) const {
    return cells == o.cells && merges == o.merges && items == o.items && err == o.err;
  }
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.cells.size() << " cells, " << o.merges.size() << " merges, " << o.items.size() << " items, error \""
        << o.err << "\"";
  }
};

// Sheets below refer to these items by index, from 0 to 7, so a new one goes at the end. The list
// must stay short of 100 items for the case that asks for index 99.
const std::string kSharedPart = fixture::SharedStrings(
    R"(<si><t>plain</t></si>)"
    R"(<si><t xml:space="preserve"> spaced </t></si>)"
    R"(<si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh sb="0" eb="1"><t>ruby</t></rPh></si>)"
    R"(<si><t>a &amp; b &#x41;&#66;</t></si>)"
    R"(<si><t><![CDATA[<cdata> & ]]></t></si>)"
    "<si><t>line\r\nend</t></si>"
    R"(<si><t/></si>)"
    R"(<si><t>電機</t></si>)");

// Parsed on the first call and then shared: the window tests read sheets thousands of times with
// the same strings.
std::shared_ptr<const SharedStrings> Shared() {
  static const auto shared = [] {
    BytesStream in(kSharedPart);
    return ParseSharedStrings(in, "xl/sharedStrings.xml").value();
  }();
  return shared;
}

// chunk is the parser's window, maxRead the most the stream hands over in one read. They vary
// apart, so a window may be filled at once or in many small steps.
Outcome ReadSheet(const std::string& doc, size_t chunk, size_t maxRead) {
  BytesStream in(doc, maxRead);
  auto data = ParseSheet(in, "sheet.xml", Shared(), chunk);
  Outcome o;
  if (!data) {
    o.err = data.error().Text();
    o.errValue = data.error();
    return o;
  }
  for (const auto& c : (*data)->cells) o.cells.emplace_back(c.row, c.col, std::string((*data)->Text(c)));
  for (const auto& m : (*data)->merges) o.merges.push_back(m.Range + "=" + m.Value);
  return o;
}

Outcome ReadShared(const std::string& doc, size_t chunk, size_t maxRead) {
  BytesStream in(doc, maxRead);
  auto data = ParseSharedStrings(in, "sst.xml", chunk);
  Outcome o;
  if (!data) {
    o.err = data.error().Text();
    o.errValue = data.error();
    return o;
  }
  for (size_t i = 0; i < (*data)->Size(); ++i) o.items.emplace_back((*data)->Item(i));
  return o;
}

// Puts a zero byte after each character, which gives UTF-16 for ASCII only: the low byte comes
// first, so A becomes 41 00.
std::string Utf16Le(const std::string& ascii, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct Case {
  const char* what;
  std::string doc;
  utilx::Error wantErr;  // none when the part reads
};

// Every window size from one byte to the whole part, with reads of any
// length and reads of one byte at a time.
void ExpectSameAtEveryChunkSize(const Case& c, Outcome (*read)(const std::string&, size_t, size_t)) {
  SCOPED_TRACE(c.what);
  // The reference for the loop below: the window is a byte longer than the part, so no token falls
  // across a refill.
  const Outcome whole = read(c.doc, c.doc.size() + 1, SIZE_MAX);
  // Equal outcomes alone would pass a part that goes wrong alike at every size, so the reference
  // is first held to the expected error or to none.
  if (c.wantErr) {
    ASSERT_TRUE(whole.errValue) << "read without error";
    EXPECT_TRUE(utilx::Is(whole.errValue, c.wantErr)) << whole.err;
  } else {
    ASSERT_EQ(whole.err, "");
  }
  // Each size reads the whole part twice, so the time grows with the square of its length and
  // parts given here should stay small. ASSERT_EQ stops at the first size that differs instead of
  // reporting hundreds.
  for (size_t chunk = 1; chunk <= c.doc.size(); ++chunk) {
    for (size_t maxRead : {SIZE_MAX, size_t{1}}) {
      Outcome got = read(c.doc, chunk, maxRead);
      ASSERT_EQ(got, whole) << "window of " << chunk << " bytes, reads of at most " << maxRead;
    }
  }
}

TEST(ChunkedRead, SheetsReadTheSameAtEveryWindowSize) {
  // Row 3 is left out and the last cell has no r, so places can be found neither by counting alone
  // nor from r alone.
  const std::string plainRows =
      R"(<row r="1" spans="1:3"><c r="A1" s="1"><v>12.5</v></c><c r="B1" t="s"><v>0</v></c><c r="C1" t="b"><v>1</v></c></row>)"
      R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"/><c r="C2" t="e"><v>#N/A</v></c></row>)"
      "\n  <row r=\"4\"><c r=\"B4\" t=\"s\"><v>7</v></c><c t=\"s\"><v>3</v></c></row>\n";
  // The first and last rows are of the usual form, with rows between them that need the general
  // scanner. The tags inside the comment and the processing instruction are text and must not open
  // anything.
  const std::string mixedRows =
      R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
      R"(<!-- a comment with <row> inside --><?pi some <data>?>)"
      R"(<row r='2'><c r='A2' t='inlineStr'><is><t>a&amp;b &lt;&#x41;&#66;&gt; &quot;&apos;</t></is></c>)"
      R"(<c r="B2" t="inlineStr"><is><r><t>rich </t></r><r><t><![CDATA[<raw> & ]]></t></r><rPh><t>no</t></rPh></is></c>)"
      "<c r=\"C2\" t=\"inlineStr\"><is><t>line\r\nbreak</t></is></c><c r=\"D2\"><f>SUM(A1)</f><v>1</v></c></row>"
      R"(<row r="3"/><row><c r="A4" t="s"><v>1</v></c><c r="B4" t="str"><v>a&amp;b</v></c></row>)"
      R"(<row r="5"><c r="A5"><v>5</v></c></row>)";
  const std::string merges = R"(<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="C4"/></mergeCells>)";
  // The test doesn't say which of the two A1 values stays or how the rows are ordered, only that
  // neither depends on the window.
  const std::string outOfOrder =
      R"(<row r="3"><c r="B3"><v>3</v></c></row><row r="1"><c r="A1"><v>first</v></c><c r="A1"><v>last</v></c></row>)";
  std::string prefixed = R"(<?xml version="1.0"?><x:worksheet xmlns:x="urn:x"><x:sheetData>)"
                         R"(<x:row x:r="1"><x:c r="A1" t="s"><x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
  // Plain ASCII, as Utf16Le needs. Without the mark the encoding has to be told from the bytes,
  // because the declaration that names it is itself in UTF-16.
  const std::string utf16Body =
      R"(<?xml version="1.0" encoding="UTF-16"?><worksheet><sheetData><row r="1"><c r="A1"><v>7</v></c></row></sheetData></worksheet>)";

  const Case cases[] = {
      {"plain rows", fixture::SheetXml(plainRows, merges), {}},
      {"rows of every form between plain ones", fixture::SheetXml(mixedRows, merges), {}},
      {"rows out of order", fixture::SheetXml(outOfOrder), {}},
      {"prefixed names", prefixed, {}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + fixture::SheetXml(plainRows), {}},
      {"UTF-16 with byte-order mark", Utf16Le(utf16Body, true), {}},
      {"UTF-16 without byte-order mark", Utf16Le(utf16Body, false), {}},
      {"document type declaration",
       R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY e "x">]>)" + fixture::SheetXml(plainRows), ErrDoctype},
      {"lower-case declaration after rows", fixture::SheetXml(plainRows) + "<!doctype w>", ErrDoctype},
      {"shared index out of range after plain rows",
       fixture::SheetXml(plainRows + R"(<row><c t="s"><v>99</v></c></row>)"), ErrBadXml},
      {"unclosed comment", fixture::SheetXml(plainRows + "<!-- never closed"), ErrBadXml},
      {"mismatched end tag", fixture::SheetXml(plainRows + "<row></col>"), ErrBadXml},
      {"unclosed attribute value at the end", fixture::SheetXml(plainRows) + R"(<x a="1)", ErrBadXml},
      {"document cut inside a row", fixture::SheetXml(plainRows).substr(0, 200), ErrBadXml},
      {"text after the root", fixture::SheetXml(plainRows) + " junk", ErrBadXml},
  };
  for (const auto& c : cases) ExpectSameAtEveryChunkSize(c, ReadSheet);
}

TEST(ChunkedRead, SharedStringsReadTheSameAtEveryWindowSize) {
  const Case cases[] = {
      {"items of every form", kSharedPart, {}},
      {"plain items only",
       fixture::SharedStrings(R"(<si><t>one</t></si>  <si><t xml:space="preserve">two </t></si><si><t>3</t></si>)"),
       {}},
      {"entity expansion", R"(<!DOCTYPE s [<!ENTITY a "aaaa">]><sst><si><t>&a;</t></si></sst>)", ErrDoctype},
      {"unclosed item", fixture::SharedStrings(R"(<si><t>one</t></si><si><t>two</t>)"), ErrBadXml},
  };
  for (const auto& c : cases) ExpectSameAtEveryChunkSize(c, ReadShared);
}

TEST(ChunkedRead, InlineStringsReadAlikeInPlainAndOtherRows) {
  // Each cell twice: in a row of the usual form and in one with a comment,
  // which only the general scanner reads. Texts repeat, as they do in sheets.
  struct Cell {
    const char* what;
    const char* xml;   // {0}: the row
    std::string want;  // "" when the cell shows nothing
  };
  // A cell's position in this list is its column, the first being A, so a new one goes at the end
  // with the next letter. L shows the length bound: ten digits are read as A, eleven stay as
  // written. In M, 1114112 is hexadecimal 110000, one past the last code point 10FFFF.
  const Cell cells[] = {
      {"plain", R"(<c r="A{0}" t="inlineStr"><is><t>abc</t></is></c>)", "abc"},
      {"character references as openpyxl writes them",
       R"(<c r="B{0}" t="inlineStr"><is><t>&#30005;&#26426; x</t></is></c>)", "电机 x"},
      {"named entities", R"(<c r="C{0}" t="inlineStr"><is><t>a&amp;b &lt;&gt;&quot;&apos;</t></is></c>)", "a&b <>\"'"},
      {"unknown entities kept", R"(<c r="D{0}" t="inlineStr"><is><t>&nope; &#xZZ;</t></is></c>)", "&nope; &#xZZ;"},
      {"preserved blanks", R"(<c r="E{0}" s="2" t="inlineStr"><is><t xml:space="preserve"> sp </t></is></c>)", " sp "},
      {"line end", "<c r=\"F{0}\" t=\"inlineStr\"><is><t>line\r\nend</t></is></c>", "line\nend"},
      {"empty text", R"(<c r="G{0}" t="inlineStr"><is><t></t></is></c>)", ""},
      {"a value instead", R"(<c r="H{0}" t="inlineStr"><v>v</v></c>)", "v"},
      {"a repeated text", R"(<c r="I{0}" t="inlineStr"><is><t>abc</t></is></c>)", "abc"},
      {"another repeated text", R"(<c r="J{0}" t="inlineStr"><is><t>&#30005;&#26426; x</t></is></c>)", "电机 x"},
      {"references of every length in UTF-8",
       R"(<c r="K{0}" t="inlineStr"><is><t>&#65;&#xe9;&#x20AC;&#128512;&#x1F600;</t></is></c>)", "Aé€😀😀"},
      {"references at the length bound", R"(<c r="L{0}" t="inlineStr"><is><t>&#0000000065;&#00000000065;</t></is></c>)",
       "A&#00000000065;"},
      {"references out of range or without digits",
       R"(<c r="M{0}" t="inlineStr"><is><t>&#x110000;&#1114112;&#;&#x;&#X41;&#12a;</t></is></c>)",
       "&#x110000;&#1114112;&#;&#x;&#X41;&#12a;"},
      {"an entity cut off", R"(<c r="N{0}" t="inlineStr"><is><t>a&amp</t></is></c>)", "a&amp"},
      {"a long text of references",
       R"(<c r="O{0}" t="inlineStr"><is><t>&#30005;&#26426;&#30005;&#26426;&#30005;&#26426;&#30005;&#26426;)"
       R"(&#30005;&#26426;&#30005;&#26426;&#30005;&#26426;&#30005;&#26426;</t></is></c>)",
       "电机电机电机电机电机电机电机电机"},
  };
  std::string rows;
  for (int r : {1, 2}) {
    rows += fmt::format(R"(<row r="{}">{})", r, r == 2 ? "<!-- read by the scanner -->" : "");
    // The pattern is known only at run time, which fmt must be told; a literal brace in one would
    // have to be doubled.
    for (const auto& c : cells) rows += fmt::format(fmt::runtime(c.xml), r);
    rows += "</row>";
  }
  const Case doc{"inline strings", fixture::SheetXml(rows), {}};
  ExpectSameAtEveryChunkSize(doc, ReadSheet);

  // The call above shows that the windows agree, not that the texts are right: this read holds
  // both rows to the wanted texts.
  const Outcome got = ReadSheet(doc.doc, doc.doc.size() + 1, SIZE_MAX);
  for (int r : {1, 2}) {
    for (size_t i = 0; i < std::size(cells); ++i) {
      SCOPED_TRACE(fmt::format("{}, row {}", cells[i].what, r));
      // Looked up by row and column instead of by index, since the cell with an empty text leaves
      // no entry and shifts those after it.
      auto it = std::find_if(got.cells.begin(), got.cells.end(), [&](const auto& t) {
        return std::get<0>(t) == r && std::get<1>(t) == static_cast<int>(i) + 1;
      });
      if (cells[i].want.empty()) {
        EXPECT_EQ(it, got.cells.end());
      } else {
        ASSERT_NE(it, got.cells.end());
        EXPECT_EQ(std::get<2>(*it), cells[i].want);
      }
    }
  }
}

TEST(ChunkedRead, TextsOfManyBlocksKeepTheirPlaces) {
  // Several blocks of the texts' stores, a text longer than a block, and
  // rows that run past the window (and are read again) on the way.
  std::string rows;
  std::vector<std::tuple<int, int, std::string>> want;
  for (int r = 1; r <= 3000; ++r) {
    // The fraction is r % 500 fives long: row 1 has 37.5, and row 500 has 18500 and a point with
    // nothing after it. Values must come back as written, not as parsed numbers.
    const std::string number = fmt::format("{}.{}", r * 37, std::string(r % 500, '5')),
                      text = fmt::format("t{}-{}", r, std::string(r % 50, 'y'));
    // Row 1500 holds its 100000 characters twice, in B as they stand and in C behind a reference
    // that has to be decoded.
    const std::string written = r == 1500 ? std::string(100000, 'z') : text;
    rows += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{1}</v></c><c r="B{0}" t="inlineStr"><is><t>{2}</t></is></c>)"
                        R"(<c r="C{0}" t="inlineStr"><is><t>&#30005;{2}</t></is></c></row>)",
                        r, number, written);
    want.emplace_back(r, 1, number);
    want.emplace_back(r, 2, written);
    want.emplace_back(r, 3, "电" + written);
  }
  const std::string doc = fixture::SheetXml(rows);
  for (size_t chunk : {size_t{1000}, size_t{4096 + 7}, XmlScanner::kChunkSize}) {
    const Outcome got = ReadSheet(doc, chunk, SIZE_MAX);
    EXPECT_EQ(got.err, "") << chunk;
    EXPECT_TRUE(got.cells == want) << chunk;
  }
}

TEST(ChunkedRead, LongTokensGrowTheWindow) {
  // Texts, values and comments many windows long.
  const std::string longText(5000, 'x');
  const std::string doc = fixture::SheetXml(
      fmt::format(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>{0}&amp;</t></is></c><c r="B1"><v>{0}</v></c></row>)"
                  R"(<!--{0}--><row r="2"><c r="A2" t="str"><v>{0}</v></c></row>)",
                  longText));
  const Outcome whole = ReadSheet(doc, doc.size() + 1, SIZE_MAX);
  ASSERT_EQ(whole.err, "");
  ASSERT_EQ(whole.cells.size(), 3u);
  EXPECT_EQ(std::get<2>(whole.cells[0]), longText + "&");
  // Even 4096 is less than the 5000 characters of one text, so at each size the window has to grow
  // to hold a token.
  for (size_t chunk : {1, 7, 64, 4096}) EXPECT_EQ(ReadSheet(doc, chunk, SIZE_MAX), whole) << chunk;
}

// Parts of every small size, stored and deflated, read whole and a byte at
// a time: exactly their bytes, then the end.
TEST(ChunkedRead, SmallPartsReadExactly) {
  // With 80 bytes at most, these stay far below kFastInflateFrom, so ZipPart leaves them to libzip
  // instead of inflating them with ISA-L.
  std::vector<fixture::Part> parts;
  for (size_t size = 0; size <= 80; ++size) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data += static_cast<char>('a' + i % 26);
    parts.push_back({fmt::format("p{}.bin", size), data, size % 2 == 0});
  }
  auto archive = Archive::Open(fixture::Zip(parts));
  ASSERT_TRUE(archive.has_value()) << archive.error().Text();
  for (const auto& p : parts) {
    SCOPED_TRACE(p.name);
    EXPECT_THAT((*archive)->Read(p.name), utilx::testing::HasValue(p.data));
    // The stream goes at the end of each round and gives its archive handle back, so the next
    // part's stream takes the same one instead of opening another.
    auto in = (*archive)->Stream(p.name);
    ASSERT_TRUE(in.has_value());
    std::string got;
    char c;
    for (;;) {
      auto r = (*in)->Read(&c, 1);
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      // The read that returns 0 also proves the end: ZipPart asks for one byte beyond the recorded
      // size and fails if there is one. For the empty part this is the first read.
      if (*r == 0) break;
      got += c;
    }
    EXPECT_EQ(got, p.data);
    // ZipPart has closed its file by now, and a further read must still give 0 rather than an
    // error.
    EXPECT_THAT((*in)->Read(&c, 1), utilx::testing::HasValue(0u));
  }
}

}  // namespace
}  // namespace xlsx::detail
