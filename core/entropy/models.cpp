/*
 * Resets, saves and restores adaptive models by assigning whole structs. A trial saves a group,
 * lets coding adapt it, then restores it; a second save of that group overwrites the first.
 */
#include "core/entropy/models.h"

namespace rux {

// Every model's default member initialisers are (2, 1), so a value-initialised
// set is a reset set.
void reset_models(ModelSets& models) { models = ModelSets{}; }

void reset_models_basic(ModelSets& models) { models = ModelSets{}; }

// Models outside the five groups, such as split or cbf4, are not copied here.
void save_models(const ModelSets& models, ModelBackups& backups, ModelGroup group) {
  switch (group) {
    case ModelGroup::coef16: backups.coef16 = models.coef16; break;
    case ModelGroup::coef8: backups.coef8 = models.coef8; break;
    case ModelGroup::coef4: backups.coef4 = models.coef4; break;
    case ModelGroup::coef4z: backups.coef4z = models.coef4z; break;
    case ModelGroup::chroma: backups.chroma = models.chroma; break;
  }
}

// The slot is only read, so one save can serve several restores.
void restore_models(ModelSets& models, const ModelBackups& backups, ModelGroup group) {
  switch (group) {
    case ModelGroup::coef16: models.coef16 = backups.coef16; break;
    case ModelGroup::coef8: models.coef8 = backups.coef8; break;
    case ModelGroup::coef4: models.coef4 = backups.coef4; break;
    case ModelGroup::coef4z: models.coef4z = backups.coef4z; break;
    case ModelGroup::chroma: models.chroma = backups.chroma; break;
  }
}

}  // namespace rux
