// ChosenPair (see chosen_pair.h).
#include "session/chosen_pair.h"

#include <utility>

namespace {

// The one index that carries `identity`; false for none or several.
bool FindOnly(const std::vector<std::string>& identities, const std::string& identity, unsigned* index) {
  unsigned found = 0;
  for (size_t i = 0; i < identities.size(); ++i) {
    if (identities[i] != identity) continue;
    if (found++ > 0) return false;
    *index = static_cast<unsigned>(i);
  }
  return found == 1;
}

}  // namespace

void ChosenPair::Remember(std::string output, std::string input) {
  m_output = std::move(output);
  m_input = std::move(input);
}

bool ChosenPair::FindIn(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                        PairIndexes* at) const {
  if (!IsKnown()) return false;
  PairIndexes found;
  if (!FindOnly(outputs, m_output, &found.output) || !FindOnly(inputs, m_input, &found.input)) return false;
  *at = found;
  return true;
}
