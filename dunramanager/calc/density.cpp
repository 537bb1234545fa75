#include "dunramanager/calc/density.hpp"

namespace dunra {

// Every expression keeps the grouping of the model's definition: reordering
// (for example d * (1 / v) instead of (1 / v) * d) changes the last bit.

double v_to_solids(double d) { return ((1.0 - d) / -1.1) * 2.1; }

double v_to_liquids(double d) { return d - v_to_solids(d); }

double m_to_solids(double d) { return (1.0 / d) * v_to_solids(d); }

double m_to_liquids(double d) { return (1.0 / d) * v_to_liquids(d); }

double liquids_to_v(double d) { return 1.0 / v_to_liquids(d); }

double liquids_to_m(double d) { return liquids_to_v(d) * d; }

}  // namespace dunra
