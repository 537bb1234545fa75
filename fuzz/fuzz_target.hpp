// Shared pieces of the fuzz targets: the entry points every target defines
// and a scratch folder for the readers that take file names.
// Each target is linked either with libFuzzer (the fuzzing build) or with the
// replay driver (the ordinary build and its tests); both call these on one
// thread, one input at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "dunralib/http/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace dunra::fuzz {

// A fresh folder of this process under the system's temporary folder, made on
// the first call; DUNRA_ROOT points to it, so no reader can reach the real
// plant folders. Throws std::filesystem::filesystem_error when it cannot be made.
const std::filesystem::path& scratch_dir();

// Writes `bytes` to `file`, replacing it. Aborts when the write fails: a target
// that cannot lay out its input tests nothing.
void write_input(const std::filesystem::path& file, std::string_view bytes);

// Turns the readers' log lines off: they cost more than the reading.
void quiet_logs();

// Aborts with `what` on standard error: a broken property is a finding.
[[noreturn]] void fail(std::string_view what);

// `bytes` parsed as one request with the limits of the manager's server and
// turned into the HttpRequest a connection hands to its application; nullopt
// when the connection would answer an error itself or wait for more bytes.
std::optional<HttpRequest> parse_request(std::string_view bytes);

}  // namespace dunra::fuzz
