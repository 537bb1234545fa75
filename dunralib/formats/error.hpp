// The one error type of the system. Failures that are allowed to escape a
// module are thrown as dunra::Error (or a class derived from it); the message
// names the file and line where one is known. Callers that must log and go on
// catch them exactly there.
#pragma once

#include <stdexcept>
#include <string>

namespace dunra {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dunra
