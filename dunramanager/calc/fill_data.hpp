// The order dialog's data: for one queued order and the values the operator
// has typed so far, the batch split, every material's weight in the chosen
// display unit, the water distribution, the problems and warnings, and the
// buttons that may be pressed. The web thread builds it on every request of
// the dialog from the published state; nothing here changes the state or
// keeps anything. Pure, no I/O apart from log lines; any thread.
#pragma once

#include <optional>
#include <string>

#include "dunralib/formats/number_format.hpp"
#include "dunralib/formats/value.hpp"
#include "dunramanager/state.hpp"

namespace dunra {

// The fill data of order `id` with the dialog's `input` (every key optional;
// a key holding null counts as not given, except "water_temperature", where
// null means no target temperature). Keys and their computation are listed
// in fill_data.cpp, step by step. Answers an empty map, logged as an error,
// when `state` or `input` is null or the state holds no order `id`.
// An input key holding a value of the wrong kind (a text for a number, a
// number for the list of banned waters) is logged as a warning and counts as
// not given; a display mode other than "recipe", "batch" and "order", of any
// kind, is logged as an error and computed as "recipe" (the answer's
// "display_mode" still shows what was asked).
// Throws dunra::Error when no batch volume limit is known (recipe, mixer and
// override all absent) and when the order has no numeric "Volume"; the web
// layer answers those with a server error.
Value get_fill_data(const ManagerState* state, const std::string& id, const Value* input);

}  // namespace dunra
