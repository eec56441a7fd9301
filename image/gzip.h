// A gzip file as one image: its members one after another are one stream of
// bytes, inflated by zlib, which checks each member's CRC-32 and length. The
// stored name, where the first member's header holds one, names the image.
#pragma once

#include <string>

#include "image/archive.h"
#include "io/record_file.h"

// The name stored in the header of the gzip file's first member (file
// open), as UTF-8 (the header's names are ISO 8859-1); "" when it stores
// none, or when the header is cut off before the name ends.
std::string GzipStoredName(RecordFile& file);

// The name a gzip file's image goes by: the stored name, else the file's
// own name (fileName, its last part) without its ".gz", ".gzip" or ".z".
std::string GzipImageName(const std::string& storedName, const std::string& fileName);

// Opens stream on the members of the gzip file (open).
void OpenGzip(RecordFile& file, EntryStream& stream);
