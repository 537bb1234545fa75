#include "dunramanager/plant.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dunra::plant_test {
namespace {

// The snapshot answers the bin below a node from a table made once; it must
// answer what the walk over the structure answers, loops and gaps included.
TEST(Plant, BinOfAnswersAsTheWalk) {
  PlantLayout layout;
  layout.structure = Value::parse(R"({
    "AggregateSilo1": {"_type": "Silo", "sink": "Conveyer1"},
    "Conveyer1": {"_type": "Conveyer", "sink": "AggregateBin1"},
    "AggregateBin1": {"_type": "Bin", "sink": "Mixer1"},
    "CementSilo1": {"_type": "Silo", "sink": "CementScale1"},
    "CementScale1": {"_type": "Conveyer", "scale": "x", "sink": "Mixer1"},
    "LoopA": {"_type": "Silo", "sink": "LoopB"},
    "LoopB": {"_type": "Silo", "sink": "LoopA"},
    "Dangling": {"_type": "Silo", "sink": "Nowhere"},
    "Mixer1": {"_type": "Mixer"}})");
  const PlantPtr plant = make_plant(layout);
  for (const std::string name : {"AggregateSilo1", "Conveyer1", "AggregateBin1", "CementSilo1",
                                 "LoopA", "Dangling", "Mixer1", "NotInTheStructure", ""})
    EXPECT_EQ(plant->bin_of(name), find_bin_view(name, layout.structure)) << name;
  EXPECT_EQ(plant->bin_of("AggregateSilo1"), "AggregateBin1");
  EXPECT_EQ(plant->bin_of("CementSilo1"), "CementScale1");
  EXPECT_EQ(plant->bin_of("LoopA"), "");
}

// An edit gives a new snapshot; the old one, still held by earlier copies of
// the state, keeps its data and its look-ups.
TEST(Plant, EditLeavesTheOldSnapshotAlone) {
  PlantLayout layout;
  layout.placements = Value::parse(R"({"AggregateSilo1": {"name": "Sand"}})");
  const PlantPtr before = make_plant(layout);
  const PlantPtr after =
      edited(*before, [](PlantLayout& l) { l.placements["AggregateSilo1"]["name"] = "Gravel"; });
  ASSERT_NE(before->placement_index().silo_of("Sand"), nullptr);
  EXPECT_EQ(*before->placement_index().silo_of("Sand"), "AggregateSilo1");
  EXPECT_EQ(before->placement_index().silo_of("Gravel"), nullptr);
  EXPECT_EQ(after->placement_index().silo_of("Sand"), nullptr);
  EXPECT_EQ(*after->placement_index().silo_of("Gravel"), "AggregateSilo1");
}

}  // namespace
}  // namespace dunra::plant_test
