/*
 * Two in-place rewrites of exchanged INI files, each parsed, amended and written back to the same
 * path. The batch-request fill adds empty placeholder keys to "Batch_Request" for each recipe
 * material found in "Recipe". The evidence fixup derives a missing water correction from the
 * request's values, and it replaces the file record's parsed copy only after the write has
 * succeeded.
 */
#include "dunramanager/channels/file_fixups.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <string>

#include "dunralib/formats/error.hpp"
#include "dunralib/formats/ini.hpp"
#include "dunralib/formats/number_format.hpp"

namespace dunra {

void hack_fill_batch_request_keys(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path))
    throw Error(fmt::format("{}: no such batch request file", path.string()));
  DunraConfigParser p(path);
  if (!p.has_section("Batch_Request")) p.add_section("Batch_Request");
  // Materials are numbered 1 to 19 within each class, and a slot counts only through its
  // <class><i>_Weight key in "Recipe": "Cement2_Weight" yields Cement2_Bin, Cement2_Silo_Major,
  // Cement2_Silo_Minor and Cement2_Weight.
  static const std::array<const char*, 5> classes = {"Addition", "Admixture", "Aggregate", "Cement",
                                                     "Water"};
  static const std::array<const char*, 4> fields = {"Bin", "Silo_Major", "Silo_Minor", "Weight"};
  for (const char* cls : classes)
    for (int i = 1; i <= 19; ++i) {
      const std::string prefix = fmt::format("{}{}", cls, i);
      // Without a "Recipe" section no keys are added, yet the file is still written back with the
      // "Batch_Request" section that may have just been created.
      if (!p.has_section("Recipe") || !p.section("Recipe").contains(prefix + "_Weight")) continue;
      auto request = p.section("Batch_Request");
      for (const char* f : fields) {
        const std::string key = prefix + "_" + f;
        // Only absent keys are set, to empty text, so values already in the request stay as they
        // are.
        if (!request.contains(key)) request.set(key, "");
      }
    }
  p.write_file(path);
}

void hack_be1_water_correction(EvidenceFile& file) {
  if (!std::filesystem::is_regular_file(file.path))
    throw Error(fmt::format("{}: no such batch evidence file", file.path));
  const DunraConfigParser& p = file.parsed();
  if (!p.has_section("Batch_Request") || !p.has_section("Batch_Evidence1")) return;
  const auto request_wc = p.getfloat("Batch_Request", "Water_Correction", std::nullopt);
  // A missing, unreadable or zero request correction leaves nothing to derive, and the file is not
  // touched.
  if (!request_wc || *request_wc == 0.0) return;
  // An evidence value that is there but unreadable is left for the reader to
  // report rather than overwritten.
  const auto evidence_text = ini_get_empty_to_none(p, "Batch_Evidence1", "Water_Correction");
  if (evidence_text) {
    const auto evidence_wc = parse_ini_float(*evidence_text);
    if (!evidence_wc || *evidence_wc != 0.0) return;
  }
  const auto volume = p.getfloat("Batch_Request", "Volume", std::nullopt);
  if (!volume) return;
  // The request's correction is per m3: 2.5 with a Volume of 1.5 writes 3.75 into the evidence.
  const double value = *request_wc * *volume;
  const std::string text = format_float(value);
  spdlog::info("fixing water correction in {} to {}", file.path, text);
  // Changed on a copy: a file that cannot be rewritten is taken in as the
  // plant wrote it.
  DunraConfigParser fixed = p;
  fixed.set_text("Batch_Evidence1", "Water_Correction", text);
  fixed.write_file(file.path);
  file.ini = std::move(fixed);
}

}  // namespace dunra
