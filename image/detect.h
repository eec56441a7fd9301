// Format detection: which of the three layouts a source file has.
#pragma once

// Classifies SourceFile (open): sets FileRecords and Format, overwrites the
// first record of InBlock with the probe record, and leaves the file at
// record 0. Stops with code 100 when the file is too short to probe.
void DetectFormat();
