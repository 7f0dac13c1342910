/*
 * Feeds damaged, lying and oversized archives to the reader and checks which error comes back and
 * at which stage. The usual path is to build fixture parts, zip them, patch bytes in place, open
 * the result and read sheet S. The workbook, its relationships and the shared strings are parsed
 * at open, so their faults must show there. A worksheet is parsed when it is read, so faults in
 * its content must let the open succeed and then come out of GetRows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "utilx/testing/matchers.h"
#include "xlsx/archive.h"
#include "xlsx/fixture_zip.h"
#include "xlsx/sheet_data.h"
#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

using utilx::testing::ErrText;
using utilx::testing::HasValue;
using utilx::testing::IsErr;
using Rows = std::vector<std::vector<std::string>>;

// A single cell, so a sheet that reads correctly gives Rows{{"1"}}.
const std::string kRow = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";

// Has no shared-strings part and no relationship to one, since WorkbookParts leaves both out by
// default.
std::vector<fixture::Part> Plain() { return fixture::WorkbookParts({{"S", fixture::SheetXml(kRow)}}); }

// The pointer goes into the vector, so adding or erasing parts can invalidate it.
fixture::Part* Find(std::vector<fixture::Part>& parts, const std::string& name) {
  for (auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// Puts the byte order mark FF FE first and a zero byte after each character, so '<' becomes 3C 00.
// This is right for ASCII only. A plain byte search for the declaration finds nothing in the
// result.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(Hostile, DocumentTypeDeclarationsAreRefused) {
  const std::string xxe = R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY e SYSTEM "file:///etc/passwd">]>)";
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&e;</t></is></c></row></sheetData></worksheet>)";
  struct Case {
    const char* what;
    const char* part;
    std::string data;
    // True where the part is parsed by OpenBytes itself, false where the error must wait for
    // GetRows.
    bool atOpen;
  };
  const Case cases[] = {
      {"external entity in a sheet", "xl/worksheets/sheet1.xml", xxe + sheet, false},
      {"lower-case declaration", "xl/worksheets/sheet1.xml", R"(<?xml version="1.0"?><!doctype w>)" + sheet, false},
      {"declaration in UTF-16", "xl/worksheets/sheet1.xml",
       Utf16Le(R"(<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE w>)" + sheet), false},
      {"entity expansion in shared strings", "xl/sharedStrings.xml",
       R"(<?xml version="1.0"?><!DOCTYPE s [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
       R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&b;</t></si></sst>)",
       true},
      {"declaration in the workbook", "xl/workbook.xml", xxe + "<workbook/>", true},
      {"declaration in relationships", "xl/_rels/workbook.xml.rels", xxe + "<Relationships/>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = Plain();
    // The plain workbook has no shared strings, so that case takes the else branch and appends the
    // part. No relationship names it, yet the open is still expected to refuse it.
    if (fixture::Part* p = Find(parts, c.part)) p->data = c.data;
    else parts.push_back({c.part, c.data});
    auto f = File::OpenBytes(fixture::Zip(parts));
    if (c.atOpen) {
      EXPECT_THAT(f, IsErr(ErrDoctype));
    } else {
      ASSERT_TRUE(f.has_value()) << f.error().Text();
      EXPECT_THAT((*f)->GetRows("S"), IsErr(ErrDoctype));
    }
  }
}

TEST(Hostile, HighlyCompressedPartIsRefused) {
  // 2 MiB of zeros deflate to a few KiB: far beyond the ratio cap.
  auto parts = Plain();
  // Nothing in the workbook refers to this part and no test step reads it, so the refusal has to
  // come from the sizes in the archive directory.
  parts.push_back({"xl/media/pad.bin", std::string(2u << 20, '\0')});
  EXPECT_THAT(File::OpenBytes(fixture::Zip(parts)), IsErr(ErrCompressionRatio));

  // Small parts may compress as well as they like.
  parts.back().data.assign(kRatioCheckFrom, '\0');
  // The padding is now exactly kRatioCheckFrom bytes, which fixes the boundary: a part of that
  // size must still open.
  EXPECT_TRUE(File::OpenBytes(fixture::Zip(parts)).has_value());
}

// Rewrites the uncompressed size of one entry in both its local header and
// the central directory, so the archive stays consistent but lies.
void SetRecordedSize(std::vector<uint8_t>& zip, const std::string& name, uint32_t size) {
  // Zip fields are little-endian: a size of 0x01020304 is stored as 04 03 02 01.
  auto put32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<uint8_t>(size >> (8 * i));
  };
  auto get16 = [&](size_t at) { return static_cast<size_t>(zip[at] | (zip[at + 1] << 8)); };
  int patched = 0;
  // Scans for signatures instead of walking the records. A local header has 30 fixed bytes, with
  // the uncompressed size at offset 22 and the name length at 26; a central directory entry has
  // 46, with them at 24 and 28. The name follows the fixed bytes in both.
  for (size_t i = 0; i + 46 < zip.size(); ++i) {
    if (std::memcmp(&zip[i], "PK\x03\x04", 4) == 0 && get16(i + 26) == name.size() &&
        std::memcmp(&zip[i + 30], name.data(), name.size()) == 0) {
      put32(i + 22);
      ++patched;
    } else if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0 && get16(i + 28) == name.size() &&
               std::memcmp(&zip[i + 46], name.data(), name.size()) == 0) {
      put32(i + 24);
      ++patched;
    }
  }
  // One local header and one directory entry must match. A failed ASSERT leaves only this helper,
  // not the test that called it, and it needs a function returning void.
  ASSERT_EQ(patched, 2) << name;
}

TEST(Hostile, LyingSizeRecordIsCaughtWhileInflating) {
  // The directory checks pass; reading must stop at the recorded size, and a
  // part that ends early must not pass for a whole one.
  const std::string big = fixture::SheetXml(kRow + "<!--" + std::string(2u << 20, ' ') + "-->");
  const std::string small = fixture::SheetXml(kRow);
  // Read by the fast inflater, as large parts are.
  const std::string large = fixture::SheetXml(kRow + "<!--" + std::string(kFastInflateFrom, 'x') + "-->");
  const std::string shared = fixture::SharedStrings("<si><t>a</t></si><si><t>b</t></si>");
  const std::string sheetPart = "xl/worksheets/sheet1.xml";
  struct Case {
    const char* what;
    std::string part;   // the part whose size record lies
    std::string sheet;  // the worksheet's content
    // Signed, because a record may be smaller than the real size: -1 on a part of 300 bytes
    // records 299.
    int64_t delta;      // recorded size minus the real one
    bool atOpen;
  };
  // The first delta cancels the sheet's length, so the record comes out at 1000 bytes while over 2
  // MiB inflate. The off-by-one cases make sure that a single surplus byte is noticed. The last
  // three lie about parts that are parsed at open, so they never reach GetRows.
  const Case cases[] = {
      {"sheet inflating far past its record", sheetPart, big, 1000 - static_cast<int64_t>(big.size()), false},
      {"sheet one byte longer than its record", sheetPart, small, -1, false},
      {"sheet shorter than its record", sheetPart, small, 500, false},
      {"large sheet one byte longer than its record", sheetPart, large, -1, false},
      {"large sheet shorter than its record", sheetPart, large, 500, false},
      {"shared strings longer than their record", "xl/sharedStrings.xml", small, -3, true},
      {"shared strings shorter than their record", "xl/sharedStrings.xml", small, 1, true},
      {"workbook shorter than its record", "xl/workbook.xml", small, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = fixture::WorkbookParts({{"S", c.sheet}}, shared);
    auto zip = fixture::Zip(parts);
    SetRecordedSize(zip, c.part,
                    static_cast<uint32_t>(static_cast<int64_t>(Find(parts, c.part)->data.size()) + c.delta));
    auto f = File::OpenBytes(zip);
    if (c.atOpen) {
      EXPECT_THAT(f, IsErr(ErrSizeMismatch));
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_THAT((*f)->GetRows("S"), IsErr(ErrSizeMismatch));

    // The same through a small window, and when the part is read whole.
    auto archive = Archive::Open(zip);
    ASSERT_TRUE(archive.has_value());
    auto in = (*archive)->Stream(c.part);
    ASSERT_TRUE(in.has_value());
    // With a window of 16 the sheet arrives in many small pieces, so the mismatch must also be
    // noticed when the end of the record falls between refills.
    EXPECT_THAT(detail::ParseSheet(**in, c.part, nullptr, 16), IsErr(ErrSizeMismatch));
    EXPECT_THAT((*archive)->Read(c.part), IsErr(ErrSizeMismatch));
  }
}

TEST(Hostile, SizeCapsBoundPartsByHowTheyAreRead) {
  // Parts whose directory records more than they hold, padded with text
  // that barely compresses so that the ratio cap lets the record pass: a
  // part read whole has a cap of its own, a streamed sheet only the total's.
  std::mt19937 rng(11);
  std::string noise(600 << 10, ' ');
  // The 64 characters from '0' to 'o' carry 6 bits each, so 614,400 of them cannot deflate much
  // below 460,800 bytes. The range has no '-', so the noise cannot end the XML comment around it.
  for (auto& c : noise) c = static_cast<char>('0' + rng() % 64);
  const std::string padded = fixture::SheetXml(kRow + "<!--" + noise + "-->");
  const std::string sheetPart = "xl/worksheets/sheet1.xml";
  struct Case {
    const char* what;
    std::vector<std::string> parts;  // each padded and recorded at size
    uint64_t size;
    // An empty Error stands for no failure expected at that stage; atRead is not looked at when
    // atOpen is set.
    utilx::Error atOpen, atRead;
  };
  // Each size is one step past a limit. In the last case four parts of kMaxTotalSize / 4 + 1 add
  // up to more than the total even when the division rounds down. The lone sheet passes the open,
  // and then fails because its data ends long before the recorded size.
  const Case cases[] = {
      {"workbook above the cap of a part read whole", {"xl/workbook.xml"}, kMaxPartSize + 1, ErrPartTooLarge, {}},
      {"sheet above that cap is read", {sheetPart}, kMaxPartSize + 1, {}, ErrSizeMismatch},
      {"parts above the total cap",
       {sheetPart, "xl/media/a.bin", "xl/media/b.bin", "xl/media/c.bin"},
       kMaxTotalSize / 4 + 1,
       ErrPartTooLarge,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = Plain();
    for (const auto& name : c.parts) {
      fixture::Part* p = Find(parts, name);
      // emplace_back may move the vector's elements, so p is taken from its return value and
      // looked up afresh for each name.
      if (p == nullptr) p = &parts.emplace_back(fixture::Part{name, ""});
      // The workbook keeps its own XML and gets the noise as a trailing comment, which is allowed
      // after the root element.
      if (name == "xl/workbook.xml") p->data += "<!--" + noise + "-->";
      else p->data = padded;
    }
    auto zip = fixture::Zip(parts);
    // The header field has 32 bits, so the sizes in the cases must stay below 4 GiB or this cast
    // would record a smaller one.
    for (const auto& name : c.parts) SetRecordedSize(zip, name, static_cast<uint32_t>(c.size));
    auto f = File::OpenBytes(zip);
    if (c.atOpen) {
      EXPECT_THAT(f, IsErr(c.atOpen));
      continue;
    }
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_THAT((*f)->GetRows("S"), IsErr(c.atRead));
  }
}

TEST(Hostile, GarbageAndTruncatedArchivesAreRefused) {
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(4096);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> fakeHeader = noise;
  std::memcpy(fakeHeader.data(), "PK\x03\x04", 4);
  auto good = fixture::Zip(Plain());
  std::vector<uint8_t> half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  // The end-of-directory record takes 22 bytes when there is no archive comment, so cutting 10
  // leaves it incomplete and the directory cannot be located.
  std::vector<uint8_t> shortTail(good.begin(), good.end() - 10);
  const std::string text = "not a workbook";

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>(text.begin(), text.end())},
      {"noise", noise},
      {"noise after a zip signature", fakeHeader},
      {"first half of a workbook", half},
      {"workbook without its last bytes", shortTail},
  };
  for (const auto& c : cases) EXPECT_THAT(File::OpenBytes(c.bytes), IsErr(ErrNotWorkbook)) << c.what;
}

TEST(Hostile, DamagedPartDataIsRefused) {
  // Flip bytes inside the deflated sheet data: inflation fails, for a small
  // part and for one the fast inflater reads.
  for (size_t pad : {size_t{4000}, size_t{kFastInflateFrom}}) {
    SCOPED_TRACE(pad);
    std::string sheet = fixture::SheetXml(kRow + "<!--" + std::string(pad, 'q') + "-->");
    // Both sheets have the same content, so any difference between reading S and T comes from the
    // damage to sheet1.xml.
    auto zip = fixture::Zip(fixture::WorkbookParts({{"S", sheet}, {"T", sheet}}));
    const std::string name = "xl/worksheets/sheet1.xml";
    for (size_t i = 0; i + 30 < zip.size(); ++i) {
      if (std::memcmp(&zip[i], "PK\x03\x04", 4) == 0 && std::memcmp(&zip[i + 30], name.data(), name.size()) == 0) {
        // The data starts after the fixed 30 bytes, the name and the extra field, whose
        // little-endian length is at offset 28.
        size_t data = i + 30 + name.size() + (zip[i + 28] | (zip[i + 29] << 8));
        // XOR with a nonzero value changes each of these ten bytes for certain, while the first
        // two bytes of the data stay as they were.
        for (size_t k = 2; k < 12; ++k) zip[data + k] ^= 0x5A;
        break;
      }
    }
    auto f = File::OpenBytes(zip);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_THAT((*f)->GetRows("S"), IsErr(ErrNotWorkbook));
    // The failure stays with that part: the other sheet reads, before and
    // after another failed read.
    EXPECT_THAT((*f)->GetRows("T"), HasValue(Rows{{"1"}}));
    EXPECT_THAT((*f)->GetRows("S"), IsErr(ErrNotWorkbook));
    EXPECT_THAT((*f)->GetRows("T"), HasValue(Rows{{"1"}}));
  }
}

TEST(Hostile, PartThatDisagreesWithItsRecordedCrcIsRefused) {
  // Intact data, a wrong checksum in both headers: stored and deflated
  // parts, small and large (each size has its own inflater).
  const std::string name = "xl/worksheets/sheet1.xml";
  const std::string large = fixture::SheetXml(kRow + "<!--" + std::string(kFastInflateFrom, 'x') + "-->");
  for (const auto& [store, sheet] :
       {std::pair{false, fixture::SheetXml(kRow)}, std::pair{true, fixture::SheetXml(kRow)}, std::pair{false, large},
        std::pair{true, large}}) {
    SCOPED_TRACE(std::string(store ? "stored, " : "deflated, ") + std::to_string(sheet.size()) + " bytes");
    auto parts = fixture::WorkbookParts({{"S", sheet}, {"T", fixture::SheetXml(kRow)}});
    // The flag goes on all parts, so in the stored cases the workbook and sheet T are read from
    // stored entries too.
    for (auto& p : parts) p.store = store;
    auto zip = fixture::Zip(parts);
    // The checksum is at offset 14 of the local header and 16 of the directory entry. Flipping the
    // same bit in both keeps them equal to each other, so only the data disagrees.
    for (size_t i = 0; i + 46 < zip.size(); ++i) {
      if (std::memcmp(&zip[i], "PK\x03\x04", 4) == 0 && std::memcmp(&zip[i + 30], name.data(), name.size()) == 0)
        zip[i + 14] ^= 0x01;
      if (std::memcmp(&zip[i], "PK\x01\x02", 4) == 0 && std::memcmp(&zip[i + 46], name.data(), name.size()) == 0)
        zip[i + 16] ^= 0x01;
    }
    auto f = File::OpenBytes(zip);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    // Checks the whole text, so the message must name the part as well as the cause.
    EXPECT_THAT((*f)->GetRows("S"), ErrText("xlsx: part xl/worksheets/sheet1.xml: CRC error"));
    EXPECT_THAT((*f)->GetRows("T"), HasValue(Rows{{"1"}}));
  }
}

TEST(Hostile, MissingPartsAreNamed) {
  // This is a sound zip archive, so the error must be the missing part and not ErrNotWorkbook.
  auto onlyOther = fixture::Zip({{"readme.txt", "hello"}});
  EXPECT_THAT(File::OpenBytes(onlyOther), IsErr(ErrMissingPart));

  // A sheet whose part is absent still lists; reading it fails.
  auto parts = Plain();
  parts.erase(parts.begin() + 4);  // xl/worksheets/sheet1.xml
  auto f = File::OpenBytes(fixture::Zip(parts));
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  // The names come from xl/workbook.xml, so the list does not depend on the worksheet part being
  // there.
  EXPECT_THAT((*f)->GetSheetList(), ::testing::ElementsAre("S"));
  EXPECT_THAT((*f)->GetRows("S"), IsErr(ErrMissingPart));
}

TEST(Hostile, MalformedWorkbookPartsFailAtOpen) {
  for (const char* part : {"xl/workbook.xml", "xl/sharedStrings.xml", "xl/_rels/workbook.xml.rels", "_rels/.rels"}) {
    // Shared strings are included so that Find has a match for each of the four names; its result
    // is used without a null check.
    auto parts = fixture::WorkbookParts({{"S", fixture::SheetXml(kRow)}}, fixture::SharedStrings("<si><t>a</t></si>"));
    Find(parts, part)->data = "<unclosed>";
    EXPECT_THAT(File::OpenBytes(fixture::Zip(parts)), IsErr(ErrBadXml)) << part;
  }
}

}  // namespace
}  // namespace xlsx
