// Recipes: how a transcript names the bytes of a file, from the fixture
// code's images, layouts and games, as words on one line. A recipe is a
// source and then steps, each after a "|":
//
//   image 8 mbit states=5 | smd | old-header
//
// Sources:  empty | bytes SIZE VALUE | text "..." | game BLOCKS | padded |
//           image SIZE [machine= copyright= date= name1= name2= serial=
//                       start= end= jump= states=]
// Steps:    smd | mgd2 | from-smd | from-mgd2 | cut SIZE | zeros SIZE |
//           tail SIZE | set OFFSET VALUE | old-header
//
// A SIZE is numbers, each with an optional unit (bytes, records, blocks,
// mbit), added up: "17 records 300" is 9,004 bytes. Numbers are decimal or
// 0x hexadecimal. README.md says what each source and step makes.
#pragma once

#include <vector>

#include "fixture.h"
#include "notation.h"

namespace transcript {

// The bytes the recipe in words makes; throws std::invalid_argument with why
// for a recipe it cannot read.
fixture::Bytes Build(const std::vector<Word>& words);

}  // namespace transcript
