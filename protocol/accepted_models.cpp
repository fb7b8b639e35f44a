// The model test over AcceptedModels (see accepted_models.h).
#include "protocol/accepted_models.h"

bool IsAcceptedModel(uint8_t model) {
  for (uint8_t accepted : AcceptedModels) {
    if (accepted == model) return true;
  }
  return false;
}
