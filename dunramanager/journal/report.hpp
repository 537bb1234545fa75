// What the quality staff read out of the batch journal: the material rows as
// CSV and the summary per material over a set of journal lines. Pure
// functions of the lines passed in; any thread may call them.
#pragma once

#include <string>
#include <vector>

#include "dunralib/formats/value.hpp"

namespace dunra {

// The "dosed" lines, each batch (order id, order number and sequence) once:
// its first line; a repeated first evidence is recorded again but is the
// same batch. Lines that name no batch are each their own. Pointers into
// `lines`.
std::vector<const Value*> dosed_once(const std::vector<Value>& lines);

// The column names of journal_csv, in order.
const std::vector<std::string>& journal_csv_columns();

// A batch counts once: of several "dosed" lines of one order and sequence (a
// first evidence delivered again) only the first is read.
//
// One header row, then one row per material of every batch's "dosed" line,
// in line order, with the batch's "consistency" and "mixing_duration" taken from the
// "completed" line of the same order and sequence (the last one when there
// are several; empty when there is none). A dosed line without materials
// gives one row with empty material columns, so its problems still show.
// Fields are written by csv_field (csv.hpp): quoted where they would break
// the row, a text that a spreadsheet would run as a formula guarded, numbers
// with ".". Rows end with "\r\n".
std::string journal_csv(const std::vector<Value>& lines);

// Per material (by name, else by key, and class), in order of first
// appearance, over the materials of the "dosed" lines: "material", "type",
// "batches" (rows with the material), "requested_kg" and "dosed_kg" (sums
// over the rows that have both), "mean_deviation_kg", "mean_deviation_pct",
// "worst_deviation_kg" and "worst_deviation_pct" (the largest in absolute
// value, with its sign; null when no row has one), "out_of_tolerance" (rows
// with the verdict "out") and "unjudged" (rows missing a weight).
Value journal_summary(const std::vector<Value>& lines);

}  // namespace dunra
