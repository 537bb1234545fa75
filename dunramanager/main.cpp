// The manager program: parse, wire, run (startup.hpp does all three).
#include <string>
#include <vector>

#include "dunramanager/startup.hpp"

int main(int argc, char** argv) {
  return dunra::manager_main(std::vector<std::string>(argv + 1, argv + argc));
}
