// A batch evidence file (".be1" / ".be2") as the manager takes it in: read
// and parsed once where it enters, then handed as this record to the water
// correction fix-up, the journal lines and the loaders, so that all of them
// see the same text and none reads the file again. Only the loop thread
// uses it.
#pragma once

#include <exception>
#include <string>

#include "dunralib/formats/ini.hpp"

namespace dunra {

struct EvidenceFile {
  std::string path;
  // The file's sections (cp1250); empty when the file is missing or cannot
  // be opened, as the parser leaves it.
  DunraConfigParser ini;
  // What parsing threw (an IniError naming the file), else null.
  std::exception_ptr failure;

  // The sections, or what parsing threw, thrown again: each reader fails as
  // it would have failed reading the file itself.
  const DunraConfigParser& parsed() const {
    if (failure) std::rethrow_exception(failure);
    return ini;
  }
};

// Reads and parses the file at `path`. Never throws for the file's sake: a
// failure is kept in the record for its readers.
EvidenceFile read_evidence_file(const std::string& path);

}  // namespace dunra
