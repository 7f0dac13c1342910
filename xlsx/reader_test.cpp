/*
 * Tests for reading workbooks, run on small xlsx packages built in memory, so that a test states
 * its sheet XML next to the rows expected from it. Open zips a list of parts and hands the bytes
 * to File; OneSheet does the same for a workbook with one sheet named S. The tests then read
 * through GetRows, a Rows iterator, GetCellValue or GetMergeCells, and several compare these with
 * each other. Many cells refer by index to one table of shared strings, kShared. Damage inside a
 * sheet is expected to show when the sheet is read, not when the package is opened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "utilx/testing/matchers.h"
#include "xlsx/fixture_zip.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using Rows = std::vector<std::vector<std::string>>;

// A package that does not open is recorded as a failed expectation with its error text, and the
// caller gets null. EXPECT does not end the test, so callers must check the pointer before using
// it.
std::shared_ptr<File> Open(const std::vector<fixture::Part>& parts) {
  auto bytes = fixture::Zip(parts);
  auto f = File::OpenBytes(bytes);
  EXPECT_TRUE(f.has_value()) << f.error().Text();
  return f.value_or(nullptr);
}

// The second argument carries sheet XML from outside the rows, as the mergeCells element in
// MergedRanges. The third is a whole shared-strings part such as kShared.
std::shared_ptr<File> OneSheet(const std::string& rows, const std::string& after = "", const std::string& shared = "") {
  return Open(fixture::WorkbookParts({{"S", fixture::SheetXml(rows, after)}}, shared));
}

// Cells refer to these items by position, 0 to 5, so a new item belongs at the end, and adding one
// makes index 6 valid, which DamagedSheetContentFails needs to be out of range. Items 0, 4 and 5
// have the plain form that PlainItems takes; the runs and phonetic parts of 1, 2 and 3 send them
// to the general scanner, so the table also tests switching between the two.
const std::string kShared = fixture::SharedStrings(
    R"(<si><t>Name</t></si>)"
    R"(<si><r><t>Bold</t></r><r><rPr><b/></rPr><t xml:space="preserve"> and plain</t></r></si>)"
    R"(<si><t>参数</t><rPh sb="0" eb="2"><t>さんすう</t></rPh><phoneticPr fontId="1"/></si>)"
    R"(<si><r><t>电机</t></r><r><rPr><b/></rPr><t>速度</t></r><rPh sb="0" eb="1"><t>でんき</t></rPh></si>)"
    R"(<si><t xml:space="preserve">  padded </t></si>)"
    R"(<si><t>Raw_Type_x000D_</t></si>)");

TEST(Reader, CellTextsFollowTheCellType) {
  struct Case {
    const char* what;
    const char* cell;  // the cell's XML at B2
    const char* text;
  };
  // Numbers, errors and formula results are expected exactly as stored: 1E-3 stays 1E-3 and a cell
  // style does not turn 0.5 into another form. Only booleans are translated, 1 to TRUE and 0 to
  // FALSE.
  const Case cases[] = {
      {"shared string", R"(<c r="B2" t="s"><v>0</v></c>)", "Name"},
      {"rich text runs joined", R"(<c r="B2" t="s"><v>1</v></c>)", "Bold and plain"},
      {"phonetic run left out", R"(<c r="B2" t="s"><v>2</v></c>)", "参数"},
      {"runs and phonetic run", R"(<c r="B2" t="s"><v>3</v></c>)", "电机速度"},
      {"blanks kept", R"(<c r="B2" t="s"><v>4</v></c>)", "  padded "},
      {"escapes kept as written", R"(<c r="B2" t="s"><v>5</v></c>)", "Raw_Type_x000D_"},
      {"inline string", R"(<c r="B2" t="inlineStr"><is><t>inline</t></is></c>)", "inline"},
      {"inline rich text", R"(<c r="B2" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r><rPh><t>x</t></rPh></is></c>)",
       "ab"},
      {"formula string result", R"(<c r="B2" t="str"><f>A1&amp;"x"</f><v>abc</v></c>)", "abc"},
      {"formula number result", R"(<c r="B2"><f>1+1</f><v>2</v></c>)", "2"},
      {"boolean true", R"(<c r="B2" t="b"><v>1</v></c>)", "TRUE"},
      {"boolean false", R"(<c r="B2" t="b"><v>0</v></c>)", "FALSE"},
      {"error", R"(<c r="B2" t="e"><f>1/0</f><v>#DIV/0!</v></c>)", "#DIV/0!"},
      {"integer as stored", R"(<c r="B2"><v>100</v></c>)", "100"},
      {"negative", R"(<c r="B2" t="n"><v>-12</v></c>)", "-12"},
      {"fraction as stored", R"(<c r="B2" s="1"><v>0.5</v></c>)", "0.5"},
      {"exponent as stored", R"(<c r="B2"><v>1E-3</v></c>)", "1E-3"},
      {"hex-looking text", R"(<c r="B2" t="inlineStr"><is><t>606400</t></is></c>)", "606400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sheet starts at row 2 and column B, so each case also checks the filling in of what
    // comes before the cell.
    auto f = OneSheet(std::string(R"(<row r="2">)") + c.cell + "</row>", "", kShared);
    ASSERT_NE(f, nullptr);
    // Row 1 is not in the XML but still comes out, as an empty row, and A2 comes out as a blank
    // text before B2.
    EXPECT_THAT(f->GetRows("S"), HasValue(Rows{{}, {"", c.text}}));
    EXPECT_THAT(f->GetCellValue("S", "B2"), HasValue(std::string(c.text)));
  }
}

// A row ends at its last cell with a text and the sheet at its last row with one. Here B1, C1, E3
// and the empty inline string in F3 show nothing, so row 1 has one text, row 3 has two, and row 9
// does not lengthen the result. Row 2 stays as an empty row because row 3 follows it.
TEST(Reader, CellsWithoutValueCountAsEmpty) {
  // Styled cells and rows without values, trailing or whole, add nothing.
  auto f = OneSheet(
      R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" s="2"/><c r="C1" t="s"/></row>)"
      R"(<row r="2" s="1" customFormat="1"><c r="A2" s="1"/></row>)"
      R"(<row r="3"><c r="B3" t="s"><v>0</v></c><c r="E3" s="4"/><c r="F3" t="inlineStr"><is><t></t></is></c></row>)"
      R"(<row r="9" s="1" customFormat="1"/>)",
      "", kShared);
  ASSERT_NE(f, nullptr);
  EXPECT_THAT(f->GetRows("S"), HasValue(Rows{{"1"}, {}, {"", "Name"}}));
  // A cell that is present without a value and a position far outside the data both read as an
  // empty text, not as an error.
  EXPECT_THAT(f->GetCellValue("S", "E3"), HasValue(std::string()));
  EXPECT_THAT(f->GetCellValue("S", "Z100"), HasValue(std::string()));
}

TEST(Reader, RowsAndCellsWithoutReferenceFollowThePreviousOne) {
  // The cell after C2 becomes D2. The row without a number becomes row 3, and its cells start
  // again at column A, giving A3 and B3. The next row then jumps to 6.
  auto f = OneSheet(R"(<row r="2"><c r="C2"><v>1</v></c><c><v>2</v></c></row>)"
                    R"(<row><c><v>3</v></c><c t="inlineStr"><is><t>x</t></is></c></row>)"
                    R"(<row r="6"><c r="B6"><v>6</v></c></row>)");
  ASSERT_NE(f, nullptr);
  auto it = f->Rows("S");
  ASSERT_TRUE(it.has_value());
  // Row numbers are collected with the texts because the iterator also stops at the missing rows
  // 1, 4 and 5, whose column lists are empty.
  std::vector<std::pair<int, std::vector<std::string>>> seen;
  while (it->Next()) seen.emplace_back(it->RowNumber(), it->Columns());
  using R = std::pair<int, std::vector<std::string>>;
  EXPECT_THAT(seen,
              ElementsAre(R{1, {}}, R{2, {"", "", "1", "2"}}, R{3, {"3", "x"}}, R{4, {}}, R{5, {}}, R{6, {"", "6"}}));
  // Calling Next again after the end must keep returning false, and Columns then gives nothing
  // instead of the last row.
  EXPECT_FALSE(it->Next());
  EXPECT_THAT(it->Columns(), IsEmpty());
}

// Most rows are read by a quicker path than the rest; rows of any other
// form between them must read the same, and numbering must carry on.
TEST(Reader, UnusualRowsBetweenUsualOnes) {
  struct Case {
    const char* what;
    std::string row2;
    std::vector<std::string> cells;
  };
  // Two results are easy to misread. With t given twice the first one counts: the value 1 stays a
  // number, while the second would make it shared string 1, "Bold and plain". And x:r counts as r
  // despite its prefix: the value lands in column B, where an ignored attribute would have left it
  // in column A.
  const Case cases[] = {
      {"usual", R"(<row r="2"><c r="A2" t="s"><v>0</v></c><c r="C2"><v>7</v></c></row>)", {"Name", "", "7"}},
      {"blanks between tags", "<row r=\"2\">\n  <c r=\"B2\">\n    <v>7</v>\n  </c>\n</row>", {"", "7"}},
      {"inline string", R"(<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c></row>)", {"x"}},
      {"entity in a value", R"(<row r="2"><c r="A2" t="str"><v>a&amp;b</v></c></row>)", {"a&b"}},
      {"line end in a value", "<row r=\"2\"><c r=\"A2\" t=\"str\"><v>a\r\nb</v></c></row>", {"a\nb"}},
      {"formula before its value", R"(<row r="2"><c r="A2"><f>1+1</f><v>2</v></c></row>)", {"2"}},
      {"single quotes", R"(<row r='2'><c r='B2' t='s'><v>0</v></c></row>)", {"", "Name"}},
      {"entity in a reference", R"(<row r="2"><c r="B&#50;"><v>5</v></c></row>)", {"", "5"}},
      {"comment in a row", R"(<row r="2"><!-- c --><c r="A2"><v>1</v></c></row>)", {"1"}},
      {"repeated attribute", R"(<row r="2"><c r="A2" t="n" t="s"><v>1</v></c></row>)", {"1"}},
      {"prefixed attribute", R"(<row r="2"><c x:r="B2" xmlns:x="u"><v>1</v></c></row>)", {"", "1"}},
      {"blank cell tag", R"(<row r="2"><c r="A2" s="1"/><c r="B2" s="1"></c></row>)", {}},
  };
  for (const auto& c : cases) {
    // The row after the tested one has no number, so it becomes row 3 only if the reader of row 2
    // passed its row number on. The jump to row 5 then checks that row 4 is filled in.
    auto f = OneSheet(R"(<row r="1"><c r="A1"><v>a</v></c><c r="B1"><v>b</v></c></row>)" + c.row2 +
                          R"(<row><c><v>c</v></c></row><row r="5"><c r="B5"><v>e</v></c></row>)",
                      "", kShared);
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_THAT(f->GetRows("S"), HasValue(Rows{{"a", "b"}, c.cells, {"c"}, {}, {"", "e"}})) << c.what;
  }
}

// A large sheet read by one iterator gives back the room of rows already
// read; that must not change what it, or a copy taken on the way, reads.
TEST(Reader, LargeSheetReadsWholeWithCopiesOnTheWay) {
  constexpr int kRows = 6000;
  std::string xml;
  Rows want;
  for (int r = 1; r <= kRows; ++r) {
    // These rows are left out of the XML altogether, yet the iterator must return them as empty.
    // The last row must not be one of them, since empty rows at the end are not returned: 6000 % 7
    // is 1, so row 6000 has cells.
    if (r % 7 == 0) {  // rows without cells among them
      want.emplace_back();
      continue;
    }
    // Odd rows refer to shared string 1 and even rows to 0. Column B is never written, so it must
    // read as blank between A and C.
    xml += fmt::format(R"(<row r="{0}"><c r="A{0}"><v>{0}</v></c><c r="C{0}" t="s"><v>{1}</v></c></row>)", r, r % 2);
    want.push_back({std::to_string(r), "", r % 2 ? "Bold and plain" : "Name"});
  }
  auto f = OneSheet(xml, "", kShared);
  ASSERT_NE(f, nullptr);
  // With 0 no copy is taken, because seen already holds one row at the first comparison; that pass
  // checks the iterator alone. The others copy early, late and close to the end.
  for (int copyAt : {0, 1000, 4500, 5990}) {
    auto it = f->Rows("S");
    ASSERT_TRUE(it.has_value());
    Rows seen, seenByCopy;
    std::optional<RowIterator> copy;
    while (it->Next()) {
      seen.push_back(it->Columns());
      // The copy is taken after the row was stored, so it stands on row copyAt and its first Next
      // moves to the row after it.
      if (static_cast<int>(seen.size()) == copyAt) copy = *it;
    }
    if (copy) {
      // The copy only yields what follows row copyAt. The rows before it are taken from seen, so
      // that the whole can be compared with want.
      seenByCopy.assign(seen.begin(), seen.begin() + copyAt);
      while (copy->Next()) seenByCopy.push_back(copy->Columns());
      EXPECT_EQ(seenByCopy, want) << "copy at row " << copyAt;
    }
    EXPECT_EQ(seen, want) << "copy at row " << copyAt;
    EXPECT_FALSE(it->Next());
  }
}

TEST(Reader, IteratorsAreIndependent) {
  auto f = OneSheet(R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)");
  ASSERT_NE(f, nullptr);
  auto a = f->Rows("S");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(a->Next());
  ASSERT_TRUE(a->Next());
  // The second iterator is opened while the first stands on row 2. It must start at row 1, and
  // stepping it must not move the first or change its columns.
  auto b = f->Rows("S");
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(b->Next());
  EXPECT_EQ(b->RowNumber(), 1);
  EXPECT_THAT(b->Columns(), ElementsAre("1"));
  EXPECT_THAT(a->Columns(), ElementsAre("2"));
  // An iterator made without a sheet has no rows, and Next on it simply returns false.
  EXPECT_EQ(RowIterator().Next(), false);
}

// Every way of reading a sheet gives the same texts, whatever order the part
// lists its cells in: the last non-empty text given for a position wins.
TEST(Reader, CellsInAnyOrderReadTheSameEverywhere) {
  struct Case {
    const char* name;
    std::string rows;
    Rows want;
  };
  // When a row is given twice its cells are merged: A1 takes the later "new", while B1 from the
  // first and C1 from the second both stay. In the last case the closing empty A1 does not erase
  // "a", since a cell without a text is never stored. In the first case A2 and B2 must be blank
  // and not keep 1 and 2 from the full row above.
  const std::vector<Case> cases = {
      {"in order, a gap after a full row",
       R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c><c r="C1"><v>3</v></c></row>)"
       R"(<row r="2"><c r="C2"><v>4</v></c></row>)",
       {{"1", "2", "3"}, {"", "", "4"}}},
      {"rows out of order",
       R"(<row r="3"><c r="A3"><v>3</v></c></row><row r="1"><c r="B1"><v>1</v></c></row>)",
       {{"", "1"}, {}, {"3"}}},
      {"a row given twice",
       R"(<row r="1"><c r="A1"><v>old</v></c><c r="B1"><v>b</v></c></row>)"
       R"(<row r="2"><c r="A2"><v>2</v></c></row><row r="1"><c r="A1"><v>new</v></c><c r="C1"><v>c</v></c></row>)",
       {{"new", "b", "c"}, {"2"}}},
      {"lower-case references", R"(<row r="1"><c r="b1"><v>b</v></c><c r="c1"><v>c</v></c></row>)", {{"", "b", "c"}}},
      {"cells out of order and repeated in a row",
       R"(<row r="1"><c r="C1"><v>c</v></c><c r="A1"><v>a</v></c><c r="C1"><v>c2</v></c><c r="A1"/></row>)",
       {{"a", "", "c2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = OneSheet(c.rows);
    ASSERT_NE(f, nullptr);
    EXPECT_THAT(f->GetRows("S"), HasValue(c.want));
    auto it = f->Rows("S");
    ASSERT_TRUE(it.has_value());
    Rows seen;
    while (it->Next()) seen.push_back(it->Columns());
    EXPECT_EQ(seen, c.want);
    // Three columns cover the widest expected row. Positions past the end of a shorter row are
    // asked for too and must read as empty.
    for (size_t r = 0; r < c.want.size(); ++r)
      for (size_t col = 0; col < 3; ++col) {
        // Coordinates count from 1 and take the column first, so r = 1 and col = 2 give "C2".
        auto name = CoordinatesToCellName(static_cast<int>(col) + 1, static_cast<int>(r) + 1).value();
        EXPECT_THAT(f->GetCellValue("S", name), HasValue(col < c.want[r].size() ? c.want[r][col] : "")) << name;
      }
  }
}

// Iterators keep what they read alive, shared strings included.
TEST(Reader, IteratorOutlivesItsFile) {
  auto f = OneSheet(R"(<row r="1"><c r="A1" t="s"><v>2</v></c><c r="B1"><v>7</v></c></row>)"
                    R"(<row r="2"><c r="A2" t="s"><v>0</v></c></row>)",
                    "", kShared);
  ASSERT_NE(f, nullptr);
  auto it = f->Rows("S");
  ASSERT_TRUE(it.has_value());
  // The test's only handle to the file goes before the first row is read, so both rows and their
  // shared strings must be held by the iterator itself.
  f.reset();
  ASSERT_TRUE(it->Next());
  EXPECT_THAT(it->Columns(), ElementsAre("参数", "7"));
  // The copy stands on row 1 and can give its columns without a Next of its own. It must still
  // give them after the original has moved to row 2.
  RowIterator copy = *it;
  ASSERT_TRUE(it->Next());
  EXPECT_THAT(it->Columns(), ElementsAre("Name"));
  EXPECT_THAT(copy.Columns(), ElementsAre("参数", "7"));
}

TEST(Reader, EmptySheetHasNoRows) {
  // A sheet without rows is not an error: GetRows succeeds with an empty list, and Rows gives an
  // iterator whose first Next is false.
  auto f = OneSheet("");
  ASSERT_NE(f, nullptr);
  EXPECT_THAT(f->GetRows("S"), HasValue(IsEmpty()));
  auto it = f->Rows("S");
  ASSERT_TRUE(it.has_value());
  EXPECT_FALSE(it->Next());
}

TEST(Reader, SheetsInWorkbookOrderWithEitherTargetForm) {
  for (bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute targets" : "relative targets");
    // Each sheet holds a different text, so a name tied to the wrong part would show. The second
    // also has a name outside ASCII and needs the shared strings to be found, which have to work
    // with both forms of target.
    auto f = Open(fixture::WorkbookParts(
        {{"Parameters", fixture::SheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>p</t></is></c></row>)")},
         {"DAT对应关系(ZH)", fixture::SheetXml(R"(<row r="1"><c r="A1" t="s"><v>2</v></c></row>)")},
         {"Error", fixture::SheetXml(R"(<row r="1"><c r="A1"><v>3</v></c></row>)")}},
        kShared, absolute));
    ASSERT_NE(f, nullptr);
    EXPECT_THAT(f->GetSheetList(), ElementsAre("Parameters", "DAT对应关系(ZH)", "Error"));
    EXPECT_THAT(f->GetCellValue("Parameters", "A1"), HasValue(std::string("p")));
    EXPECT_THAT(f->GetCellValue("DAT对应关系(ZH)", "A1"), HasValue(std::string("参数")));
    EXPECT_THAT(f->GetRows("Error"), HasValue(Rows{{"3"}}));
  }
}

TEST(Reader, FollowsRelationshipIdsAndPrefixedNames) {
  // Sheets listed apart from their part order, a prefixed main namespace,
  // parts in unusual places, and no package relationships naming sheets by position.
  const std::string ns = R"(xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string relNs = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  const std::string rt = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Targets resolve against the folder of the part that names them, or from the package root when
  // they start with a slash. So sheets/one.xml means book/sheets/one.xml, ./strings.xml means
  // book/strings.xml, and /other/../book/sheets/two.xml drops "other" again.
  auto f = Open({
      {"_rels/.rels", R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                      R"(<Relationship Id="a" Type=")" +
                          rt + R"(officeDocument" Target="/book/main.xml"/></Relationships>)"},
      {"book/main.xml",
       "<x:workbook " + ns + " " + relNs +
           R"(><x:sheets>)"
           R"(<x:sheet name="Second" sheetId="2" r:id="r2"/><x:sheet name="First" sheetId="1" r:id="r1"/>)"
           R"(</x:sheets></x:workbook>)"},
      {"book/_rels/main.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="r1" Type=")" +
           rt +
           R"(worksheet" Target="sheets/one.xml"/>)"
           R"(<Relationship Id="r2" Type=")" +
           rt +
           R"(worksheet" Target="/other/../book/sheets/two.xml"/>)"
           R"(<Relationship Id="r3" Type=")" +
           rt + R"(sharedStrings" Target="./strings.xml"/></Relationships>)"},
      {"book/strings.xml",
       "<x:sst " + ns +
           R"(><x:si><x:t>one</x:t></x:si><x:si><x:r><x:t>tw</x:t></x:r><x:r><x:t>o</x:t></x:r></x:si></x:sst>)"},
      {"book/sheets/one.xml",
       "<x:worksheet " + ns +
           R"(><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
      {"book/sheets/two.xml",
       "<x:worksheet " + ns +
           R"(><x:sheetData><x:row r="1"><x:c r="A1" t="s"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>)"},
  });
  ASSERT_NE(f, nullptr);
  // The list follows the order in the workbook part, not sheetId, which would put First in front.
  // Each name then leads through its r:id to a part: Second to r2, two.xml and shared string 1,
  // whose runs "tw" and "o" join to "two".
  EXPECT_THAT(f->GetSheetList(), ElementsAre("Second", "First"));
  EXPECT_THAT(f->GetRows("First"), HasValue(Rows{{"one"}}));
  EXPECT_THAT(f->GetRows("Second"), HasValue(Rows{{"two"}}));
}

TEST(Reader, MergedRanges) {
  // D1 stores a 7 of its own although the merge C1:D1 covers it, so the reading by cell and the
  // reading by row must differ there.
  auto f = OneSheet(
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Num</t></is></c><c r="B1" t="s"><v>0</v></c>)"
      R"(<c r="C1" t="inlineStr"><is><t>Channel_Setting</t></is></c><c r="D1"><v>7</v></c></row>)"
      R"(<row r="2"><c r="C2" t="inlineStr"><is><t>CH1</t></is></c><c r="D2" t="inlineStr"><is><t>CH2</t></is></c></row>)",
      R"(<mergeCells count="4"><mergeCell ref="A1:A2"/><mergeCell ref="C1:D1"/>)"
      R"(<mergeCell ref="F1:G3"/><mergeCell ref="ZZZZ1:A1"/></mergeCells>)",
      kShared);
  ASSERT_NE(f, nullptr);
  auto m = f->GetMergeCells("S");
  ASSERT_TRUE(m.has_value());
  // All four ranges are listed in file order, including F1:G3, which covers no stored cell, and
  // the last, whose column ZZZZ lies past the sheet's last one.
  ASSERT_EQ(m->size(), 4u);
  auto fields = [](const MergeCell& c) { return std::vector<std::string>{c.Range, c.Start, c.End, c.Value}; };
  EXPECT_THAT(fields((*m)[0]), ElementsAre("A1:A2", "A1", "A2", "Num"));
  EXPECT_THAT(fields((*m)[1]), ElementsAre("C1:D1", "C1", "D1", "Channel_Setting"));
  EXPECT_THAT(fields((*m)[2]), ElementsAre("F1:G3", "F1", "G3", ""));
  // An unreadable range is listed as written, for the caller to judge.
  EXPECT_THAT(fields((*m)[3]), ElementsAre("ZZZZ1:A1", "ZZZZ1", "A1", ""));

  struct Case {
    const char* cell;
    const char* text;
  };
  // Any cell of a merge gives the text of its top left cell, so D1 reads Channel_Setting and not
  // 7. D2 lies just below that merge and keeps its own text; G2 is inside F1:G3, whose first cell
  // is blank.
  const Case cells[] = {
      {"A1", "Num"}, {"A2", "Num"}, {"B1", "Name"}, {"C1", "Channel_Setting"}, {"D1", "Channel_Setting"},
      {"D2", "CH2"}, {"G2", ""},    {"A3", ""}};
  for (const auto& c : cells) EXPECT_THAT(f->GetCellValue("S", c.cell), HasValue(std::string(c.text))) << c.cell;
  // Rows show the cells as stored: a merge hides nothing from them.
  EXPECT_THAT(f->GetRows("S"), HasValue(Rows{{"Num", "Name", "Channel_Setting", "7"}, {"", "", "CH1", "CH2"}}));
}

TEST(Reader, UnknownSheetAndBadCellName) {
  auto f = OneSheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  ASSERT_NE(f, nullptr);
  EXPECT_THAT(f->Rows("Nope"), ErrText("sheet Nope does not exist"));
  EXPECT_THAT(f->Rows("Nope"), IsErr(ErrSheetNotExist));
  // Sheet names are matched with their case: "s" does not find the sheet S.
  EXPECT_THAT(f->GetRows("s"), IsErr(ErrSheetNotExist));
  EXPECT_THAT(f->GetMergeCells("Nope"), IsErr(ErrSheetNotExist));
  EXPECT_THAT(f->GetCellValue("Nope", "A1"), IsErr(ErrSheetNotExist));
  // The sheet exists here, so the cell name alone causes the error.
  EXPECT_THAT(f->GetCellValue("S", "1A"), IsErr(ErrInvalidCellName));
}

TEST(Reader, DamagedSheetContentFails) {
  struct Case {
    const char* what;
    std::string rows;
  };
  // The limits are tested one step past the last valid value. The table has items 0 to 5, so index
  // 6 fails; XFE is column 16385, one after XFD; and 1048577 is one row too many. The last two
  // cases put the damage after a plain row, where the quick reader stops before the bad row and
  // leaves the error to the general scanner.
  const Case cases[] = {
      {"shared string index past the table", R"(<row r="1"><c r="A1" t="s"><v>6</v></c></row>)"},
      {"shared string index not a number", R"(<row r="1"><c r="A1" t="s"><v>x</v></c></row>)"},
      {"bad cell reference", R"(<row r="1"><c r="1A"><v>1</v></c></row>)"},
      {"cell reference in row zero", R"(<row r="1"><c r="A0"><v>1</v></c></row>)"},
      {"cell reference past the last column", R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"},
      {"cell reference past the last row", R"(<row r="1"><c r="A1048577"><v>1</v></c></row>)"},
      {"cell reference with a trailing letter", R"(<row r="1"><c r="A1B"><v>1</v></c></row>)"},
      {"row number zero", R"(<row r="0"><c><v>1</v></c></row>)"},
      {"row number past the sheet", R"(<row r="1048577"><c><v>1</v></c></row>)"},
      {"unclosed element", R"(<row r="1"><c r="A1"><v>1</v></c>)"},
      {"bad reference after usual rows", R"(<row r="1"><c r="A1"><v>1</v></c></row><row><c r="1B"><v>1</v></c></row>)"},
      {"bad index after usual rows", R"(<row r="1"><c r="A1"><v>1</v></c></row><row><c t="s"><v>9</v></c></row>)"},
  };
  for (const auto& c : cases) {
    auto f = OneSheet(c.rows, "", kShared);
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_THAT(f->GetRows("S"), IsErr(ErrBadXml)) << c.what;
    // Rows must fail at the call itself: a caller never gets an iterator that meets the damage
    // halfway through the sheet.
    EXPECT_THAT(f->Rows("S"), IsErr(ErrBadXml)) << c.what;
  }
}

// The same sheet content with every element name given the prefix "x:".
std::string Prefixed(const std::string& xml) {
  std::string out;
  for (size_t i = 0; i < xml.size(); ++i) {
    // A CDATA section is copied whole, because a '<' inside it is text and must not get a prefix.
    // The section has to be closed, as its end is searched for without a check.
    if (xml.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = xml.find("]]>", i) + 3;
      out += xml.substr(i, end - i);
      // One before the end, since the loop's own step moves on to the first character after the
      // section.
      i = end - 1;
      continue;
    }
    out += xml[i];
    if (xml[i] != '<') continue;
    size_t n = i + 1;
    // The slash of an end tag is copied first so that the prefix lands behind it: </row> becomes
    // </x:row>.
    if (n < xml.size() && xml[n] == '/') out += xml[++i], ++n;
    // Only a letter starts an element name here, so comments and processing instructions, which go
    // on with '!' or '?', stay as they are.
    if (n < xml.size() && std::isalpha(static_cast<unsigned char>(xml[n]))) out += "x:";
  }
  return out;
}

TEST(Reader, SheetXmlInTheFormsWritersUse) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string body = R"(<sheetData><!-- a comment --><?pi x?>)"
                           "\n  <row r=\"1\">\n    <c r='A1' t='inlineStr'><is><t>a&amp;b &lt;&#x41;&#66;&gt; "
                           "&quot;&apos; &unknown;</t></is></c>\n"
                           R"(    <c r="B1" t="inlineStr"><is><t><![CDATA[<raw> & ]]>tail</t></is></c>)"
                           "<c r=\"C1\" t=\"inlineStr\"><is><t>line\r\nbreak</t></is></c>"
                           R"(<c r="D1" t="inlineStr"><is><t>電機</t></is></c></row></sheetData>)";
  // &#x41; and &#66; are decoded to A and B, an unknown entity stays as written, CDATA joins the
  // text after it, and \r\n becomes a single \n.
  const std::vector<std::string> want = {"a&b <AB> \"' &unknown;", "<raw> & tail", "line\nbreak", "電機"};

  auto utf16 = [](const std::string& utf8, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (size_t i = 0; i < utf8.size();) {  // the fixture's UTF-8 to UTF-16LE
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      uint32_t cp = c;
      size_t n = 1;
      // The lead byte tells the length and gives the top bits; each further byte adds six. For 電,
      // E9 9B BB gives 9, then 0x25B, then 0x96FB.
      if (c >= 0xF0) cp = c & 0x07, n = 4;
      else if (c >= 0xE0) cp = c & 0x0F, n = 3;
      else if (c >= 0xC0) cp = c & 0x1F, n = 2;
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      i += n;
      // Low byte first, one 16-bit unit per character, so 0x96FB is written as FB 96. This holds
      // for characters up to U+FFFF, so the body must stay within them.
      out += static_cast<char>(cp & 0xFF);
      out += static_cast<char>(cp >> 8);
    }
    return out;
  };
  const std::string utf8Doc = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                              "\n<worksheet " +
                              ns + ">" + body + "</worksheet>";
  const std::string utf16Doc =
      R"(<?xml version="1.0" encoding="UTF-16"?><worksheet )" + ns + ">" + body + "</worksheet>";
  const std::pair<const char*, std::string> forms[] = {
      {"UTF-8", utf8Doc},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + utf8Doc},
      {"UTF-16 with byte-order mark", utf16(utf16Doc, true)},
      {"UTF-16 without byte-order mark", utf16(utf16Doc, false)},
      {"prefixed names", R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                             Prefixed(body) + "</x:worksheet>"},
  };
  for (const auto& [what, doc] : forms) {
    // The document is passed as the sheet part itself and not through SheetXml, because its
    // declaration, encoding and root element are what is tested.
    auto f = Open(fixture::WorkbookParts({{"S", doc}}));
    ASSERT_NE(f, nullptr) << what;
    EXPECT_THAT(f->GetRows("S"), HasValue(Rows{want})) << what;
  }
}

TEST(Reader, MalformedSheetXmlFails) {
  // The start and end are kept apart so that a case can leave out the end or put something after
  // it.
  const std::string open =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  const std::string close = "</sheetData></worksheet>";
  // The 70 nested elements are all closed again, so the depth is the only thing wrong with this
  // document.
  std::string deep = open;
  for (int i = 0; i < 70; ++i) deep += "<x>";
  for (int i = 0; i < 70; ++i) deep += "</x>";
  deep += close;
  // In "text after the root" and "second root" the sheet itself is complete, so they fail only if
  // the part is read to its very end and not just to the close of sheetData.
  const std::pair<const char*, std::string> cases[] = {
      {"mismatched end tag", open + "<row></col>" + close},
      {"unclosed element", open + R"(<row r="1"><c r="A1"><v>1</v></c>)" + close},
      {"unquoted attribute", open + "<row r=1></row>" + close},
      {"attribute without value", open + "<row r></row>" + close},
      {"'<' in an attribute", open + R"(<row r="<1"></row>)" + close},
      {"attributes run together", open + R"(<row r="1"s="2"></row>)" + close},
      {"unclosed comment", open + "<!-- " + close},
      {"unclosed start tag", open + R"(<row r="1")"},
      {"text after the root", open + close + "junk"},
      {"second root", open + close + "<worksheet/>"},
      {"no root", R"(<?xml version="1.0"?>)"},
      {"nested too deeply", deep},
  };
  for (const auto& [what, doc] : cases) {
    auto f = Open(fixture::WorkbookParts({{"S", doc}}));
    ASSERT_NE(f, nullptr) << what;
    EXPECT_THAT(f->GetRows("S"), IsErr(ErrBadXml)) << what;
  }
}

TEST(Reader, OpenFileReadsFromDisk) {
  auto bytes =
      fixture::Zip(fixture::WorkbookParts({{"S", fixture::SheetXml(R"(<row r="1"><c r="A1"><v>5</v></c></row>)")}}));
  std::string path = ::testing::TempDir() + "/open_file_test.xlsx";
  {
    FILE* fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    // The file must be closed before it is opened for reading, or bytes still buffered by stdio
    // might not be in it yet.
    std::fclose(fp);
  }
  auto f = File::OpenFile(path);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_THAT((*f)->GetRows("S"), HasValue(Rows{{"5"}}));
  std::remove(path.c_str());
  // With the file removed, the same path must give an error result.
  EXPECT_FALSE(File::OpenFile(path).has_value());
}

}  // namespace
}  // namespace xlsx
