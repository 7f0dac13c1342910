/*
 * Holds the shared error values for failed opens, reads and cell lookups; the tests tell failures
 * apart by comparing against them.
 */
#include "xlsx/xlsx.h"

namespace xlsx {

// A const at namespace scope is local to its file unless an extern declaration comes first, so the
// included header must declare each one added here.
const utilx::Error ErrNotWorkbook = utilx::Error::New("xlsx: not a workbook archive");
const utilx::Error ErrMissingPart = utilx::Error::New("xlsx: missing part");
const utilx::Error ErrPartTooLarge = utilx::Error::New("xlsx: part too large");
const utilx::Error ErrCompressionRatio = utilx::Error::New("xlsx: part compression ratio too high");
const utilx::Error ErrSizeMismatch = utilx::Error::New("xlsx: part size does not match the archive directory");
const utilx::Error ErrDoctype = utilx::Error::New("xlsx: document type declarations are not allowed");
const utilx::Error ErrBadXml = utilx::Error::New("xlsx: malformed part");
const utilx::Error ErrSheetNotExist = utilx::Error::New("sheet does not exist");
const utilx::Error ErrInvalidCellName = utilx::Error::New("invalid cell name");
const utilx::Error ErrInvalidCoordinates = utilx::Error::New("invalid cell coordinates");

}  // namespace xlsx
