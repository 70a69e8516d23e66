// Adaptive binary models, the model sets of every syntax element, and the
// five coefficient model groups that trial encodings save and restore.
#pragma once

#include <cstdint>

namespace rux {

// Counts of one adaptive decision; the probability of a 1 is ones / total.
struct BinModel {
  uint32_t total = 2;
  uint32_t ones = 1;
};

// The count update after a decision: count the decision, and when the total
// reaches 100 halve both the ones and the zeros, rounding each up, so that
// neither count ever drops below 1 (total becomes 50 or 51). Inline: the
// coder calls it for every adaptive decision.
inline void update_model(BinModel& model, int bit) {
  model.ones += bit ? 1u : 0u;
  model.total += 1;
  if (model.total >= 100) {
    const uint32_t zeros = model.total - model.ones;
    model.ones = (model.ones + 1) / 2;
    model.total = model.ones + (zeros + 1) / 2;
  }
}

// n updates with the decision 1, as n calls of update_model would leave the
// model. Under a run of 1s the counts grow to 100 and halve, and after a few
// halvings the counts at each halving repeat, so whole periods are skipped.
inline void update_model_with_ones(BinModel& model, uint32_t n) {
  BinModel at_halving{0, 0};
  uint32_t steps = 0, halving_step = 0;
  while (n > 0) {
    const uint32_t before = model.total;
    update_model(model, 1);
    --n;
    ++steps;
    if (model.total < before) {
      if (model.total == at_halving.total && model.ones == at_halving.ones) {
        n %= steps - halving_step;
        halving_step = steps;
      } else {
        at_halving = model;
        halving_step = steps;
      }
    }
  }
}

// Prediction mode: the most-probable flag by context, and one model per
// remainder bit and most probable mode (the 16x16 mode uses rem[k][0] only).
struct ModeModels {
  BinModel flag[4];
  BinModel rem[3][9];
};

// Coefficient sets. `sig` and `last` are indexed by the significance and last
// contexts (scan position or context map), `gt1` and `level` by the magnitude
// counters of the level pass.
struct CoefModels16 {
  BinModel sig[255];
  BinModel last[255];
  BinModel gt1[5];
  BinModel level[5];
};
struct CoefModels8 {
  BinModel sig[63];
  BinModel last[9];
  BinModel gt1[5];
  BinModel level[5];
};
struct CoefModels4 {
  BinModel sig[15];
  BinModel last[15];
  BinModel gt1[5];
  BinModel level[5];
};

// The chroma group: chroma coefficients and both chroma coded-flag sets,
// saved and restored together.
struct ChromaGroupModels {
  CoefModels8 coef_chroma;
  BinModel cbf_cr[4];
  BinModel cbf_cb[2];
};

struct TernaryModels9 {
  BinModel first[9];
  BinModel second[9];
};
struct TernaryModels16 {
  BinModel first[16];
  BinModel second[16];
};

// Every model set of both programs. All start at (2, 1).
struct ModelSets {
  BinModel split[3];
  ModeModels mode16;
  ModeModels mode8;
  ModeModels mode4;
  ModeModels chroma_mode;
  TernaryModels9 block_type;  // detail_mode 0
  struct {
    BinModel escape[4];
    BinModel first[9];
    BinModel second[9];
  } block_type_detail;  // detail_mode 4
  struct {
    BinModel escape[4];
    BinModel decision[9];
  } block_type_basic;  // basic program
  TernaryModels16 special_param;
  TernaryModels16 chroma_param[2];  // [0] Cr, [1] Cb
  BinModel special4[3];
  BinModel special8[1];
  BinModel cbf4[4];
  BinModel cbf8[4];
  BinModel cbf16[4];
  CoefModels16 coef16;
  CoefModels8 coef8;
  CoefModels4 coef4;
  CoefModels4 coef4z;
  ChromaGroupModels chroma;
};

enum class ModelGroup { coef16, coef8, coef4, coef4z, chroma };

// One backup slot per group.
struct ModelBackups {
  CoefModels16 coef16;
  CoefModels8 coef8;
  CoefModels4 coef4;
  CoefModels4 coef4z;
  ChromaGroupModels chroma;
};

void reset_models(ModelSets& models);
// The basic program's sets are a subset of the full program's; resetting
// every set is what the basic program needs.
void reset_models_basic(ModelSets& models);
void save_models(const ModelSets& models, ModelBackups& backups, ModelGroup group);
void restore_models(ModelSets& models, const ModelBackups& backups, ModelGroup group);

}  // namespace rux
