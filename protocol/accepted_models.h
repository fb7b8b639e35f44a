// The device models this updater accepts, in the order they are tried.
#pragma once

#include <cstdint>

// constexpr so that an exchange's m_modelId can be constant-initialised from its first entry.
inline constexpr uint8_t AcceptedModels[2] = {0x69, 0x6A};

// True when `model` is one of AcceptedModels (compared in table order).
bool IsAcceptedModel(uint8_t model);
