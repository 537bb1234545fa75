// Rewrites in place of the files exchanged with the control program: the
// sending pass fills in a batch request before the control program sees it,
// the evidence scan an evidence file before taking it in. Only the loop
// thread calls them.
#pragma once

#include <filesystem>

#include "dunramanager/journal/evidence_file.hpp"

namespace dunra {

// On a batch request file (sections "Recipe" and "Batch_Request", cp1250):
// adds to "Batch_Request" the empty keys <class><i>_Bin, _Silo_Major,
// _Silo_Minor and _Weight that it lacks for every <class><i>_Weight of the
// "Recipe" section, so the request names every recipe material. Throws what
// reading or writing the file throws.
void hack_fill_batch_request_keys(const std::filesystem::path& path);

// On a batch evidence file read in: when the request's "Water_Correction"
// is a non-zero number, the evidence ("Batch_Evidence1") has none or 0 and
// the request has a "Volume", the evidence's water correction becomes the
// request's (per m3) times the volume, and the file is written back. Logs
// "fixing water correction in <path> to <value>". The record takes the new
// value only once the file has it, so it always holds what the file holds.
// Throws when no regular file is at the path any more, what reading it
// threw, and what writing it throws.
void hack_be1_water_correction(EvidenceFile& file);

}  // namespace dunra
