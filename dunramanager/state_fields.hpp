// Field lists of the state records, for the code that must visit every field
// by name (the state file, the configuration file, applying the
// configuration). Internal to dunramanager's .cpp files; adding a field to a
// record means adding it here too. X is called with each field's name.
#pragma once

#define DUNRA_CHANNEL_CONTROL_FIELDS(X)                                                 \
  X(path_to) X(path_from) X(producing_fn) X(files_seen) X(_operation) X(_stop_after_batch) \
  X(_recycled_water_disabled)

#define DUNRA_ORDER_PARAMETERS_FIELDS(X)                                                 \
  X(ffn) X(_order) X(_recipe) X(batch_correction) X(water_temperature)                   \
  X(batch_volume_limit_override) X(uneven_batches) X(continuous_mode) X(banned_waters)    \
  X(water_correction) X(state) X(batch_count) X(batch_volume) X(batch_volume_last)        \
  X(batches_sent) X(batches_dosed) X(batches_completed) X(last_error) X(total_error)      \
  X(stats) X(error_cor) X(problems) X(warnings) X(consistency_history)                    \
  X(_consistency_target_str) X(batches_out_of_tolerance) X(batches_assumed_dosed)

// Every Configuration field: the settings and the channels.
#define DUNRA_CONFIGURATION_FIELDS(X)                                                    \
  X(structure_hjson_fn) X(base_ini_fn) X(parameters_hjson_fn) X(parameters_ini_fn)        \
  X(settings_ini_fn) X(placement_ini_fn) X(dis_man_dir) X(man_dis_dir) X(channels_control) \
  X(check_capacities) X(continuous_mode_enabled) X(disable_corrections) X(extra_copy_to)  \
  X(batch_moisture_adjustment_limit_ratio) X(legacy_water) X(quirk_internal_moisture)     \
  X(quirk_water_density) X(quirk_nanofiler_delay) X(quirk_same_bin_but_different_delay)   \
  X(quirk_rvn_fake_evidence_files) X(disallow_multiple_cements)                           \
  X(show_material_delays_warnings) X(_take_moistures_from_silos)

// The public (saved) ManagerState data, each as the name it is saved under
// and where it is held: the settings are saved beside the books.
// clang-format off
#define DUNRA_MANAGER_STATE_PUBLIC_FIELDS(X)                                             \
  X(dis_man_dir, settings.dis_man_dir) X(man_dis_dir, settings.man_dis_dir)              \
  X(queue, queue) X(order_params, order_params) X(channels_control, channels_control)    \
  X(display_mode, display_mode)                                                          \
  X(structure_hjson_fn, settings.structure_hjson_fn)                                     \
  X(base_ini_fn, settings.base_ini_fn)                                                   \
  X(parameters_hjson_fn, settings.parameters_hjson_fn)                                   \
  X(parameters_ini_fn, settings.parameters_ini_fn)                                       \
  X(settings_ini_fn, settings.settings_ini_fn)                                           \
  X(placement_ini_fn, settings.placement_ini_fn)                                         \
  X(check_capacities, settings.check_capacities)                                         \
  X(continuous_mode_enabled, settings.continuous_mode_enabled)                           \
  X(disable_corrections, settings.disable_corrections)                                   \
  X(extra_copy_to, settings.extra_copy_to)                                               \
  X(batch_moisture_adjustment_limit_ratio, settings.batch_moisture_adjustment_limit_ratio) \
  X(legacy_water, settings.legacy_water)                                                 \
  X(quirk_internal_moisture, settings.quirk_internal_moisture)                           \
  X(quirk_water_density, settings.quirk_water_density)                                   \
  X(quirk_nanofiler_delay, settings.quirk_nanofiler_delay)                               \
  X(quirk_same_bin_but_different_delay, settings.quirk_same_bin_but_different_delay)     \
  X(quirk_rvn_fake_evidence_files, settings.quirk_rvn_fake_evidence_files)               \
  X(disallow_multiple_cements, settings.disallow_multiple_cements)                       \
  X(show_material_delays_warnings, settings.show_material_delays_warnings)               \
  X(water_temperature_last, water_temperature_last)                                      \
  X(dispatch_files_seen, dispatch_files_seen)                                            \
  X(defaults_by_recipe, defaults_by_recipe)                                              \
  X(consistency_history_by_recipe_and_volume, consistency_history_by_recipe_and_volume)  \
  X(outbox, outbox)
// clang-format on

// The private ManagerState data (shown in the start-up log, never saved),
// each as the name it is shown under and where it is held.
// clang-format off
#define DUNRA_MANAGER_STATE_PRIVATE_FIELDS(X)                                           \
  X(_take_moistures_from_silos, settings._take_moistures_from_silos)                           \
  X(_stru, plant->structure()) X(_placements, plant->placements())                      \
  X(_moistures, readings.moistures) X(_temperatures, readings.temperatures)               \
  X(_densities, readings.densities)   \
  X(_silo_to_bin, plant->silo_to_bin()) X(_t_last_check, _t_last_check)                \
  X(_parameters_hjson_mod_t, _parameters_hjson_mod_t)                                   \
  X(_parameters_ini_mod_t, _parameters_ini_mod_t)                                       \
  X(_placement_ini_mod_t, _placement_ini_mod_t)
// clang-format on
