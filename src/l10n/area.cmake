# The message catalog: the resource files of src/l10n become constant tables at build time.
# The generator fails the build on a missing or extra key, a placeholder mismatch or an
# empty text, so a broken catalog never compiles.
set(QV_L10N_SRC ${CMAKE_CURRENT_SOURCE_DIR}/l10n)
set(QV_L10N_OUT ${CMAKE_BINARY_DIR}/src/l10n/generated)
# pending_*.txt is watched so that a list of untranslated keys coming back re-runs the
# generator, which refuses it.
file(GLOB QV_L10N_INPUTS CONFIGURE_DEPENDS
  ${QV_L10N_SRC}/app_*.json ${QV_L10N_SRC}/pending_*.txt ${QV_L10N_SRC}/toolkit_labels.json)
set(QV_L10N_GENERATOR ${CMAKE_SOURCE_DIR}/scripts/l10n_generate.py)
set(QV_L10N_OUTPUTS
  ${QV_L10N_OUT}/app_localizations.h
  ${QV_L10N_OUT}/app_localizations_data.cpp
  ${QV_L10N_OUT}/app_localizations_manifest.h)
# The generator rewrites only files whose content changed; as byproducts they are restat'ed,
# so a new translation recompiles the tables but not every page that includes the header.
add_custom_command(
  OUTPUT ${QV_L10N_OUT}/catalog.stamp
  BYPRODUCTS ${QV_L10N_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${QV_L10N_GENERATOR} --src ${QV_L10N_SRC} --out ${QV_L10N_OUT}
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_L10N_OUT}/catalog.stamp
  DEPENDS ${QV_L10N_GENERATOR} ${QV_L10N_INPUTS}
  COMMENT "Generating the message catalog"
  VERBATIM)
add_custom_target(qv_l10n_generate DEPENDS ${QV_L10N_OUT}/catalog.stamp)
set_source_files_properties(${QV_L10N_OUTPUTS} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON)
target_sources(qv_l10n PRIVATE ${QV_L10N_OUTPUTS})
add_dependencies(qv_l10n qv_l10n_generate)

# The generator's refusals (missing or extra keys, placeholder mismatches, empty texts,
# pending lists).
add_test(NAME l10n_generator_checks
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/l10n_generate_test.py)
set_tests_properties(l10n_generator_checks PROPERTIES LABELS l10n TIMEOUT 120)
