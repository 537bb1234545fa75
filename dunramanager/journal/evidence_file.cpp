/*
 * Reads and parses an evidence file once, keeping what parsing threw in the record instead of
 * throwing.
 */
#include "dunramanager/journal/evidence_file.hpp"

namespace dunra {

EvidenceFile read_evidence_file(const std::string& path) {
  EvidenceFile file;
  file.path = path;
  try {
    file.ini = DunraConfigParser(path, "cp1250");
  } catch (...) {
    file.failure = std::current_exception();
  }
  return file;
}

}  // namespace dunra
