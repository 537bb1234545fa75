// The density model of water that carries fines (recycled water): a litre of
// water of density d (kg/l) is liquid of density 1.0 carrying solids of
// density 2.1, so the solids take (d - 1) / 1.1 of the volume. The water
// calculation sums these values and compares the sums against limits, so each
// one is evaluated in exactly the order of operations shown and must agree to
// the last bit (the build uses -ffp-contract=off). Pure; any thread may call.
//
// Worked example, d = 1.1 (each step rounded to double as written):
//   v_to_solids(1.1)  = ((1 - 1.1) / -1.1) * 2.1   ~ 0.19091  kg solids per litre
//   v_to_liquids(1.1) = 1.1 - v_to_solids(1.1)     ~ 0.90909  kg liquid per litre
//   m_to_liquids(1.1) = (1 / 1.1) * v_to_liquids   ~ 0.82645  liquid share of the mass
// At d = 1.0 the solids are exactly 0 and m_to_liquids and liquids_to_m are
// exactly 1.0. The model has no liquid at d = 2.1 (liquids_to_v is then
// infinite); plant densities lie near 1.0.
#pragma once

namespace dunra {

// kg of solids per litre of the water: ((1 - d) / -1.1) * 2.1.
double v_to_solids(double d);
// kg of liquid per litre: d - v_to_solids(d).
double v_to_liquids(double d);
// Solids share of the mass: (1 / d) * v_to_solids(d).
double m_to_solids(double d);
// Liquid share of the mass: (1 / d) * v_to_liquids(d).
double m_to_liquids(double d);
// Litres of the water that hold 1 kg of liquid: 1 / v_to_liquids(d).
double liquids_to_v(double d);
// kg of the water that hold 1 kg of liquid: liquids_to_v(d) * d.
double liquids_to_m(double d);

}  // namespace dunra
